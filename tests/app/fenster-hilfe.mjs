// Helpers for the window tests: a fake default handler for web, mail and telephone addresses
// (found by GIO through XDG_DATA_HOME/XDG_CONFIG_HOME), and the program's top-level windows
// as the X server sees them.
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// A home of its own with data, config and desktop folders, and a handler that appends each
// address it is given as one line to `geoeffnet.log`.
export function fakeHome(root) {
  const home = join(root, "home");
  const data = join(home, ".local", "share");
  const config = join(home, ".config");
  const cache = join(home, ".cache");
  const desktop = join(home, "Schreibtisch");
  for (const d of [join(data, "applications"), config, cache, desktop]) mkdirSync(d, { recursive: true });
  const log = join(root, "geoeffnet.log");
  const script = join(root, "standardprogramm.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const schemes = ["http", "https", "mailto", "tel"];
  writeFileSync(
    join(data, "applications", "klubwerk-test-standardprogramm.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Testprogramm",
      `Exec=${script} %u`,
      `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join("")}`,
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    ["[Default Applications]", ...schemes.map((s) => `x-scheme-handler/${s}=klubwerk-test-standardprogramm.desktop`), ""].join("\n"),
  );
  writeFileSync(join(config, "user-dirs.dirs"), `XDG_DESKTOP_DIR="${desktop}"\n`);
  return {
    home,
    desktop,
    env: { HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_CACHE_HOME: cache },
    geoeffnet() {
      if (!existsSync(log)) return [];
      return readFileSync(log, "utf8").split("\n").filter((l) => l !== "");
    },
  };
}

// xprop writes non-ASCII bytes of a UTF-8 property as octal escapes.
function unescape(text) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "\\" && /^[0-7]{3}$/.test(text.slice(i + 1, i + 4))) {
      bytes.push(parseInt(text.slice(i + 1, i + 4), 8));
      i += 3;
    } else if (text[i] === "\\" && i + 1 < text.length) {
      bytes.push(text.charCodeAt(++i));
    } else {
      bytes.push(...Buffer.from(text[i], "utf8"));
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

// Every top-level window with a title: { id, title, mapped, maximized, width, height, minSize }. Without a window
// manager, maximized is the state GTK announced in _NET_WM_STATE, not a geometry.
export async function xWindows() {
  const { stdout } = await run("xwininfo", ["-root", "-children"], { env: process.env });
  const ids = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  const windows = [];
  for (const id of ids) {
    let props;
    let info;
    try {
      props = (await run("xprop", ["-id", id, "_NET_WM_NAME", "_NET_WM_STATE", "WM_NORMAL_HINTS"])).stdout;
      info = (await run("xwininfo", ["-id", id])).stdout;
    } catch {
      continue;  // gone meanwhile
    }
    const name = props.match(/^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/m);
    if (!name) continue;
    const state = props.match(/^_NET_WM_STATE\(ATOM\) = (.*)$/m)?.[1] ?? "";
    const min = props.match(/program specified minimum size: (\d+) by (\d+)/);
    windows.push({
      id,
      title: unescape(name[1]),
      mapped: /Map State: IsViewable/.test(info),
      maximized: state.includes("_NET_WM_STATE_MAXIMIZED_VERT") && state.includes("_NET_WM_STATE_MAXIMIZED_HORZ"),
      width: Number(info.match(/Width: (\d+)/)?.[1]),
      height: Number(info.match(/Height: (\d+)/)?.[1]),
      minSize: min ? [Number(min[1]), Number(min[2])] : null,
    });
  }
  return windows;
}

// Polls `check` until it gives a truthy value, or fails with `what` after `ms`.
export async function waitFor(what, check, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
