// Start-up benchmark of the real program (build with -DKLUBWERK_AUTOMATION=ON). Prints figures,
// never fails on speed:
//   - process start → the page's first script (its inline script runs right before the
//     document becomes interactive), median over several starts;
//   - resident memory of the whole process tree (program + webview helper processes), as the
//     sum of RSS and the sum of PSS (shared pages counted once).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node tests/bench/start.mjs [STARTS]
import fs from "node:fs";

import { programmPid, programmStarten, prozessBaum, residentKiB, warten } from "../app/lib/webdriver.mjs";

const starts = Number(process.argv[2] ?? 7);
const takt = 100; // USER_HZ on Linux
const bootZeit = Number(/btime (\d+)/.exec(fs.readFileSync("/proc/stat", "utf8"))[1]) * 1000;

function startZeitMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const felder = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return bootZeit + (Number(felder[19]) * 1000) / takt;
}

function pssKiB(wurzel) {
  let summe = 0;
  for (const pid of prozessBaum(wurzel)) {
    try {
      const m = /Pss:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) summe += Number(m[1]);
    } catch {}
  }
  return summe;
}

const median = (werte) => {
  const s = [...werte].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const dauern = [];
const rss = [];
const pss = [];
const prozesse = [];
for (let i = 0; i < starts; i++) {
  const p = await programmStarten();
  try {
    const pid = programmPid(p.treiber.pid);
    const erstesSkript = await p.sitzung.warteAuf(`
      if (document.documentElement.dataset.skript !== "ok") return 0;
      const n = performance.getEntriesByType("navigation")[0];
      return performance.timeOrigin + (n ? n.domInteractive : performance.now());`);
    dauern.push(erstesSkript - startZeitMs(pid));
    await warten(1000); // let the helper processes settle
    rss.push(residentKiB(pid));
    pss.push(pssKiB(pid));
    prozesse.push(prozessBaum(pid).length);
  } finally {
    await p.schliessen();
  }
}

const mb = (kib) => (kib / 1024).toFixed(1);
console.log(`starts: ${starts}`);
console.log(`process start → first page script: median ${median(dauern).toFixed(0)} ms ` +
  `(min ${Math.min(...dauern).toFixed(0)}, max ${Math.max(...dauern).toFixed(0)}; start time resolution ${1000 / takt} ms)`);
console.log(`resident memory of the process tree (${median(prozesse)} processes): ` +
  `RSS sum median ${mb(median(rss))} MiB, PSS sum median ${mb(median(pss))} MiB`);
