// Writes the page's service worker, sw.js, from its template: the list of
// the page's files (all of the web folder but d88ext.html, which is used
// from disk, and the worker itself) and a hash of their bytes, which names
// the cache.
//   node offline.mjs TEMPLATE WEB_DIR
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";

const [template, webDir] = process.argv.slice(2);

function list(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? list(path) : [path];
  });
}

const files = list(webDir)
  .map((path) => relative(webDir, path).split("\\").join("/"))
  .filter((name) => name !== "sw.js" && name !== "d88ext.html")
  .sort();
const hash = createHash("sha256");
for (const name of files) {
  hash.update(name);
  hash.update(readFileSync(join(webDir, name)));
}
// "./" too: the address the page is opened at, which serves index.html.
const cached = ["./", ...files.map((name) => `./${name}`)];
const worker = readFileSync(template, "utf8")
  .replace("@HASH@", hash.digest("hex").slice(0, 16))
  .replace("@FILES@", JSON.stringify(cached));
writeFileSync(join(webDir, "sw.js"), worker);
