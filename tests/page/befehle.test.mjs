// The page and the command table agree: every command the page sends is one of the table's,
// and every row of the table is one the page sends. The table's names come from the built
// program's own table (klubwerk-befehlsnamen).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { quellen } from "./hilfe.mjs";

function tabellenNamen() {
  const bau = process.env.KLUBWERK_BAU ? path.resolve(process.env.KLUBWERK_BAU) : path.join(quellen, "build", "test");
  const programm = path.join(bau, "klubwerk-befehlsnamen");
  if (!existsSync(programm)) throw new Error(`${programm} fehlt: erst bauen oder KLUBWERK_BAU auf den Bauordner setzen`);
  return JSON.parse(execFileSync(programm, { encoding: "utf8" }));
}

// Every call of invoke in the page names its command as a literal, so reading the source
// finds them all; a call with a computed name fails here instead of slipping through.
function seitenNamen() {
  const seite = readFileSync(path.join(quellen, "frontend", "index.html"), "utf8");
  const aufrufe = [...seite.matchAll(/\binvoke\s*\(/g)].length;
  const namen = [...seite.matchAll(/\binvoke\s*\(\s*(["'])([^"'\\]*)\1/g)].map((m) => m[2]);
  assert.equal(namen.length, aufrufe, "every invoke( in the page names its command as a literal");
  return namen;
}

test("the page sends only commands of the table, and the table has none the page never sends", () => {
  const tabelle = tabellenNamen();
  const seite = seitenNamen();
  assert.ok(seite.length > 0, "the page sends commands");
  assert.equal(new Set(tabelle).size, tabelle.length, "no name twice in the table");
  assert.deepEqual(seite.filter((n) => !tabelle.includes(n)), [], "sent by the page, missing in the table");
  assert.deepEqual(tabelle.filter((n) => !seite.includes(n)), [], "in the table, never sent by the page");
});
