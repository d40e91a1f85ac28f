// The program's top-level windows as the X server sees them, the close request that a window
// manager sends when the user clicks a window's close button, and a key held on the display.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync, readlinkSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { promisify } from "node:util";

import { prozessBaum, warten } from "./lib/webdriver.mjs";

const run = promisify(execFile);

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

// Every top-level window with a title: { id, pid, title, mapped, maximized, width, height,
// minSize }, of the process `pid` when given (tests that run side by side share one display).
// Without a window manager, maximized is the state GTK announced in _NET_WM_STATE, not a
// geometry.
export async function xWindows(pid) {
  const { stdout } = await run("xwininfo", ["-root", "-children"], { env: process.env });
  const ids = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  const windows = [];
  for (const id of ids) {
    let props;
    let info;
    try {
      props = (await run("xprop", ["-id", id, "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_STATE", "WM_NORMAL_HINTS"])).stdout;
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
      pid: Number(props.match(/^_NET_WM_PID\(CARDINAL\) = (\d+)$/m)?.[1]),
      title: unescape(name[1]),
      mapped: /Map State: IsViewable/.test(info),
      maximized: state.includes("_NET_WM_STATE_MAXIMIZED_VERT") && state.includes("_NET_WM_STATE_MAXIMIZED_HORZ"),
      width: Number(info.match(/Width: (\d+)/)?.[1]),
      height: Number(info.match(/Height: (\d+)/)?.[1]),
      minSize: min ? [Number(min[1]), Number(min[2])] : null,
    });
  }
  return pid === undefined ? windows : windows.filter((w) => w.pid === pid);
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

function displayNumber() {
  const m = /^:(\d+)(\.\d+)?$/.exec(process.env.DISPLAY ?? "");
  if (!m) throw new Error(`DISPLAY ${process.env.DISPLAY} is not a local display`);
  return m[1];
}

// The MIT-MAGIC-COOKIE-1 of the display from $XAUTHORITY, if there is one.
function cookie(number) {
  const file = process.env.XAUTHORITY;
  if (!file) return null;
  const b = readFileSync(file);
  let i = 0;
  const field = () => {
    const n = b.readUInt16BE(i);
    const v = b.subarray(i + 2, i + 2 + n);
    i += 2 + n;
    return v;
  };
  while (i + 2 <= b.length) {
    i += 2;  // family
    field();  // address
    const nummer = field().toString();
    const name = field().toString();
    const data = field();
    if (name === "MIT-MAGIC-COOKIE-1" && (nummer === number || nummer === "")) return data;
  }
  return null;
}

const pad4 = (n) => (4 - (n % 4)) % 4;

// A minimal X11 client: enough requests to send WM_DELETE_WINDOW to one window.
class X11 {
  static async connect() {
    const number = displayNumber();
    const socket = net.createConnection(`/tmp/.X11-unix/X${number}`);
    await new Promise((resolve, reject) => {
      socket.once("connect", resolve);
      socket.once("error", reject);
    });
    const x = new X11(socket);
    const c = cookie(number);
    const name = Buffer.from(c ? "MIT-MAGIC-COOKIE-1" : "");
    const data = c ?? Buffer.alloc(0);
    const setup = Buffer.alloc(12 + name.length + pad4(name.length) + data.length + pad4(data.length));
    setup.write("l", 0);
    setup.writeUInt16LE(11, 2);
    setup.writeUInt16LE(0, 4);
    setup.writeUInt16LE(name.length, 6);
    setup.writeUInt16LE(data.length, 8);
    name.copy(setup, 12);
    data.copy(setup, 12 + name.length + pad4(name.length));
    socket.write(setup);
    const head = await x.read(8);
    const rest = await x.read(head.readUInt16LE(6) * 4);
    if (head[0] !== 1) throw new Error(`X server refused the connection: ${rest.subarray(0, head[1]).toString()}`);
    x.keycodes = [rest[26], rest[27]];
    return x;
  }

  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    socket.on("data", (d) => {
      this.buffer = Buffer.concat([this.buffer, d]);
      this.waiting?.();
    });
  }

  async read(n) {
    while (this.buffer.length < n) await new Promise((r) => (this.waiting = r));
    const out = this.buffer.subarray(0, n);
    this.buffer = this.buffer.subarray(n);
    return out;
  }

  // Replies, errors and events all come in 32-byte units; only replies (1) and errors (0)
  // answer our requests, events are skipped. A reply comes with what follows its 32 bytes.
  async reply() {
    for (;;) {
      const r = await this.read(32);
      if (r[0] === 0) throw new Error(`X error ${r[1]}`);
      if (r[0] === 1) return Buffer.concat([r, await this.read(r.readUInt32LE(4) * 4)]);
    }
  }

  request(bytes) {
    bytes.writeUInt16LE(bytes.length / 4, 2);
    this.socket.write(bytes);
  }

  // GetInputFocus: a round trip, so that everything sent before has been handled.
  async sync() {
    this.request(Buffer.from([43, 0, 0, 0]));
    await this.reply();
  }

  async extension(name) {
    const n = Buffer.from(name);
    const req = Buffer.alloc(8 + n.length + pad4(n.length));
    req[0] = 98;  // QueryExtension
    req.writeUInt16LE(n.length, 4);
    n.copy(req, 8);
    this.request(req);
    const r = await this.reply();
    if (!r[8]) throw new Error(`the X server lacks ${name}`);
    return r[9];
  }

  async keycode(keysym) {
    const [min, max] = this.keycodes;
    const req = Buffer.from([101, 0, 0, 0, min, max - min + 1, 0, 0]);  // GetKeyboardMapping
    this.request(req);
    const r = await this.reply();
    const proCode = r[1];
    for (let code = min; code <= max; code++) {
      for (let i = 0; i < proCode; i++) if (r.readUInt32LE(32 + 4 * ((code - min) * proCode + i)) === keysym) return code;
    }
    throw new Error(`no keycode for keysym ${keysym.toString(16)}`);
  }

  // XTEST's FakeInput: a key pressed (2) or released (3) as if on the keyboard.
  async fakeKey(opcode, type, keycode) {
    const req = Buffer.alloc(36);
    req[0] = opcode;
    req[1] = 2;
    req[4] = type;
    req[5] = keycode;
    this.request(req);
    await this.sync();
  }

  async atom(name) {
    const n = Buffer.from(name);
    const req = Buffer.alloc(8 + n.length + pad4(n.length));
    req[0] = 16;  // InternAtom
    req.writeUInt16LE(req.length / 4, 2);
    req.writeUInt16LE(n.length, 4);
    n.copy(req, 8);
    this.socket.write(req);
    return (await this.reply()).readUInt32LE(8);
  }

  async clientMessage(window, type, values) {
    const req = Buffer.alloc(44);
    req[0] = 25;  // SendEvent, no propagation, empty event mask: to the window's owner
    req.writeUInt16LE(11, 2);
    req.writeUInt32LE(window, 4);
    req[12] = 33;  // ClientMessage
    req[13] = 32;
    req.writeUInt32LE(window, 16);
    req.writeUInt32LE(type, 20);
    values.forEach((v, i) => req.writeUInt32LE(v, 24 + 4 * i));
    this.socket.write(req);
    await this.sync();
  }

  close() {
    this.socket.destroy();
  }
}

// What a window manager sends when the user clicks the close button.
export async function closeRequest(windowId) {
  const x = await X11.connect();
  try {
    const protocols = await x.atom("WM_PROTOCOLS");
    const del = await x.atom("WM_DELETE_WINDOW");
    await x.clientMessage(Number(windowId), protocols, [del, 0]);
  } finally {
    x.close();
  }
}

// Holds the left Shift key down on the display, as a user does before the program's window
// appears; resolves with the function that lets it go.
export async function umschaltHalten() {
  const x = await X11.connect();
  try {
    const xtest = await x.extension("XTEST");
    const shift = await x.keycode(0xffe1);  // Shift_L
    await x.fakeKey(xtest, 2, shift);
    return async () => {
      try {
        await x.fakeKey(xtest, 3, shift);
      } finally {
        x.close();
      }
    };
  } catch (e) {
    x.close();
    throw e;
  }
}

// The addresses that the program's other windows show, read through WebDriver (in the
// automation build every window is one of the session's); the session stays on `main`.
// WebDriver's switching may present `main`: read addresses only where its visibility no longer
// counts.
export async function andereFensterAdressen(sitzung) {
  const main = await sitzung.anfrage("GET", "/window");
  const adressen = [];
  try {
    for (const h of await sitzung.fenster()) {
      if (h === main) continue;
      await sitzung.fensterWechseln(h);
      adressen.push(await sitzung.adresse());
    }
  } finally {
    await sitzung.fensterWechseln(main);
  }
  return adressen;
}

// The PIDs of the web processes among the program's descendants.
export function webProzesse(programm) {
  const pids = [];
  for (const pid of prozessBaum(programm)) {
    try {
      if (path.basename(readlinkSync(`/proc/${pid}/exe`)) === "WebKitWebProcess") pids.push(pid);
    } catch {}
  }
  return pids;
}

// Ends the web process of the window `label` three times: the first end loads the window again
// (`neuGeladen` waits until it has), the second soon after shows the host's error text, which
// the program's line on its error output tells (WebDriver ends its session when a page
// crashes), and when the error text's process ends too, nothing loads. `prozesse()` gives the
// window's web processes, `ausgabe()` what the program wrote.
export async function dreimalBeenden({ label, prozesse, ausgabe, neuGeladen = async () => {} }) {
  const gesehen = new Set();
  const neue = (was) => waitFor(was, () => {
    const pids = prozesse().filter((pid) => !gesehen.has(pid));
    return pids.length > 0 && pids;
  });
  const beenden = async (pids) => {
    // The webview aborts the program when a web process ends before it has reported itself
    // to the sandbox's launcher; that is not what is tested here.
    await warten(1500);
    for (const pid of pids) {
      gesehen.add(pid);
      process.kill(pid, "SIGKILL");
    }
  };
  const meldungen = () => ausgabe().split(`Fenster ${label} zweimal kurz hintereinander abgestürzt`).length - 1;
  await beenden(await neue(`the web process of ${label}`));
  await neuGeladen();
  await beenden(await neue(`the web process of ${label} loaded again`));
  await waitFor("the error text", () => meldungen() > 0);
  await beenden(await neue("the error text's web process"));
  await warten(1500);
  assert.deepEqual(prozesse().filter((pid) => !gesehen.has(pid)), [], "nothing loads after a later end");
  assert.equal(meldungen(), 1);
}
