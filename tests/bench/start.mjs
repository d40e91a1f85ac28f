// Start-up benchmark: the real program (build with -DKLUBWERK_AUTOMATION=ON) beside a bare
// baseline (bench_basis_fenster: one GTK window, one WebKitWebView, one small page with one
// inline script from a custom scheme, nothing of ours), both driven by WebDriver the same way
// and interleaved. Prints figures and ratios, never fails on speed:
//   - exec → the page's first script: a wrapper takes the wall-clock time right before it
//     execs the binary; the page's inline script runs right before the document becomes
//     interactive (performance.timeOrigin + domInteractive). Medians, min and max;
//   - PSS of the whole process tree (program + webview helper processes) once it settled;
//   - both again with WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 (no OpenGL drawing through Mesa).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node tests/bench/start.mjs [STARTS]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { programmPfad, programmPid, programmStarten, prozessBaum, quellen, warten } from "../app/lib/webdriver.mjs";

const starts = Number(process.argv[2] ?? 7);
const bau = path.resolve(quellen, process.env.KLUBWERK_BAU ?? "build/test");
const basis = path.join(bau, "bench_basis_fenster");
if (!fs.existsSync(basis)) throw new Error(`${basis} is missing: build the tests first`);

const ordner = fs.mkdtempSync(path.join(os.tmpdir(), "klubwerk-bench-start-"));
// bash's EPOCHREALTIME needs no child process: the stamp is the last thing before the exec.
function huelle(binary, name) {
  const stempel = path.join(ordner, `${name}.stempel`);
  const datei = path.join(ordner, `${name}.sh`);
  fs.writeFileSync(datei, `#!/bin/bash\nprintf '%s\\n' "$EPOCHREALTIME" > '${stempel}'\nexec '${binary}' "$@"\n`, { mode: 0o755 });
  return { datei, stempel, binary };
}

// PSS of the process tree in KiB, in all and by "process kind: mapping" (the file a mapping
// comes from, or heap / anonymous / stack), so that two trees can be compared part by part.
function pssKiB(wurzel) {
  let summe = 0;
  const teile = new Map();
  for (const pid of prozessBaum(wurzel)) {
    let smaps, art;
    try {
      smaps = fs.readFileSync(`/proc/${pid}/smaps`, "utf8");
      const comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      art = pid === wurzel ? "UI" : { WebKitWebProces: "web", WebKitNetworkPr: "network" }[comm] ?? comm;
    } catch {
      continue;
    }
    let name = "";
    for (const zeile of smaps.split("\n")) {
      const kopf = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(zeile);
      if (kopf) {
        const datei = kopf[1];
        name = datei === "" ? "anonymous" : datei.startsWith("/") ? path.basename(datei).replace(/ \(deleted\)$/, "") : datei;
        continue;
      }
      const m = /^Pss:\s+(\d+) kB/.exec(zeile);
      if (!m) continue;
      const kib = Number(m[1]);
      summe += kib;
      const schluessel = `${art}: ${name}`;
      teile.set(schluessel, (teile.get(schluessel) ?? 0) + kib);
    }
  }
  return { summe, teile };
}

const median = (werte) => {
  const s = [...werte].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function messen(kandidat, extra) {
  const p = await programmStarten({ binary: kandidat.datei, extra });
  try {
    const pid = programmPid(p.treiber.pid, kandidat.binary);
    const erstesSkript = await p.sitzung.warteAuf(`
      if (document.documentElement.dataset.skript !== "ok") return 0;
      const n = performance.getEntriesByType("navigation")[0];
      return performance.timeOrigin + (n ? n.domInteractive : performance.now());`);
    const exec = Number(fs.readFileSync(kandidat.stempel, "utf8").trim().replace(",", ".")) * 1000;
    await warten(1500); // let the helper processes settle
    const { summe, teile } = pssKiB(pid);
    return { ms: erstesSkript - exec, pss: summe, teile, prozesse: prozessBaum(pid).length };
  } finally {
    await p.schliessen();
  }
}

const kandidaten = { programm: huelle(programmPfad(), "programm"), basis: huelle(basis, "basis") };
const mib = (kib) => (kib / 1024).toFixed(1);
const vorzeichen = (x, stellen) => `${x < 0 ? "−" : "+"}${Math.abs(x).toFixed(stellen)}`;
const spanne = (w) => `median ${median(w).toFixed(0)} (min ${Math.min(...w).toFixed(0)}, max ${Math.max(...w).toFixed(0)})`;

try {
  for (const [titel, extra] of [["default drawing", {}], ["WEBKIT_SKIA_ENABLE_CPU_RENDERING=1", { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" }]]) {
    const r = { programm: [], basis: [] };
    // A first start of each warms the caches; it is not counted.
    for (const k of Object.values(kandidaten)) await messen(k, extra);
    for (let i = 0; i < starts; i++) {
      // Alternate which goes first, so neither always finds the other's caches warm.
      const reihe = i % 2 ? ["basis", "programm"] : ["programm", "basis"];
      for (const name of reihe) r[name].push(await messen(kandidaten[name], extra));
    }
    const ms = (n) => r[n].map((x) => x.ms);
    const pss = (n) => r[n].map((x) => x.pss);
    console.log(`${titel}, ${starts} interleaved starts each:`);
    for (const n of ["programm", "basis"])
      console.log(`  ${n.padEnd(8)} exec → first script ${spanne(ms(n))} ms; PSS of ${median(r[n].map((x) => x.prozesse))} processes ` +
        `median ${mib(median(pss(n)))} MiB`);
    console.log(`  ratio program / baseline: start ${(median(ms("programm")) / median(ms("basis"))).toFixed(2)} ` +
      `(${vorzeichen(median(ms("programm")) - median(ms("basis")), 0)} ms), PSS ${(median(pss("programm")) / median(pss("basis"))).toFixed(2)} ` +
      `(${vorzeichen((median(pss("programm")) - median(pss("basis"))) / 1024, 1)} MiB)`);
    // Where the PSS differs: median per part over the starts, parts that differ by 0.5 MiB or more.
    const teil = (n, schluessel) => median(r[n].map((x) => x.teile.get(schluessel) ?? 0));
    const schluessel = new Set(["programm", "basis"].flatMap((n) => r[n].flatMap((x) => [...x.teile.keys()])));
    const unterschiede = [...schluessel]
      .map((k) => ({ k, programm: teil("programm", k), basis: teil("basis", k) }))
      .filter((u) => Math.abs(u.programm - u.basis) >= 512)
      .sort((a, b) => Math.abs(b.programm - b.basis) - Math.abs(a.programm - a.basis));
    console.log("  PSS by part, program / baseline (MiB), where they differ by 0.5 MiB or more:");
    for (const u of unterschiede)
      console.log(`    ${u.k.padEnd(44)} ${mib(u.programm).padStart(7)} ${mib(u.basis).padStart(7)}  ${vorzeichen((u.programm - u.basis) / 1024, 1)}`);
  }
} finally {
  fs.rmSync(ordner, { recursive: true, force: true });
}
