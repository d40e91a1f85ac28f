// The stand-in CMS assembled in the build folder ($KLUBWERK_BAU, else build/test: its cms/),
// served from a copy by the shipped PHP runtime's built-in server through the router script
// that the CMS ships, on a free 127.0.0.1 port. A router of the test's own in front of the
// CMS's router logs every request (the built-in server logs none that the router answers) and,
// when asked, lets the admin page follow one of its links once after loading, as a user's
// click would.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { freierPort, quellen, warten } from "./lib/webdriver.mjs";

const bau = path.resolve(process.env.KLUBWERK_BAU || path.join(quellen, "build/test"));
const php = path.join(bau, "resources/php/php");
const router = "vendor/laravel/framework/src/Illuminate/Foundation/resources/server.php";

const vorspann = `<?php
file_put_contents(getenv("KW_TEST_ANFRAGEN"), $_SERVER["REQUEST_METHOD"] . " " . $_SERVER["REQUEST_URI"] . "\\n", FILE_APPEND | LOCK_EX);
$kw_link = getenv("KW_TEST_KLICK");
if ($kw_link !== false && parse_url($_SERVER["REQUEST_URI"], PHP_URL_PATH) === "/admin") {
    ob_start(function ($html) use ($kw_link) {
        $skript = "<script>if (!sessionStorage.getItem('kwGeklickt')) { sessionStorage.setItem('kwGeklickt', '1');"
            . " setTimeout(() => document.getElementById(" . json_encode($kw_link) . ").click(), 300); }</script>";
        return str_replace("</body>", $skript . "</body>", $html);
    });
}
return require getenv("KW_TEST_ROUTER");
`;

// `klick`: the id of the admin page's link to follow once.
export async function cmsStarten(wurzel, { klick } = {}) {
  const ordner = path.join(wurzel, "cms");
  for (const p of [php, path.join(bau, "cms", router)]) {
    if (!fs.existsSync(p)) throw new Error(`${p} fehlt: erst bauen (Ziele klubwerk_cms und klubwerk_php_laufzeit) oder KLUBWERK_BAU setzen`);
  }
  fs.cpSync(path.join(bau, "cms"), ordner, { recursive: true });
  const protokollDatei = path.join(wurzel, "cms-anfragen.log");
  const vorspannDatei = path.join(wurzel, "cms-router.php");
  fs.writeFileSync(vorspannDatei, vorspann);
  fs.writeFileSync(protokollDatei, "");
  const env = { ...process.env, KW_TEST_ANFRAGEN: protokollDatei, KW_TEST_ROUTER: path.join(ordner, router) };
  if (klick) env.KW_TEST_KLICK = klick;
  const port = await freierPort();
  // The router takes the folder it runs in as the document root.
  const kind = spawn(php, ["-S", `127.0.0.1:${port}`, "-t", path.join(ordner, "public"), vorspannDatei], {
    cwd: path.join(ordner, "public"),
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let protokoll = "";
  kind.stdout.on("data", (d) => (protokoll += d));
  kind.stderr.on("data", (d) => (protokoll += d));
  const adresse = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(`${adresse}/api/v1/instance`);
      if (r.ok) break;
    } catch {}
    if (i > 100) {
      kind.kill();
      throw new Error(`stand-in CMS did not answer: ${protokoll}`);
    }
    await warten(50);
  }
  return {
    ordner,
    port,
    adresse,
    // Every request so far as "GET /admin".
    anfragen() {
      return fs.readFileSync(protokollDatei, "utf8").split("\n").filter(Boolean);
    },
    beenden() {
      if (kind.exitCode === null && kind.signalCode === null) kind.kill("SIGTERM");
    },
  };
}
