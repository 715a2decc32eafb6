// Writes d88ext.html: the whole page in one file that works opened from
// disk (file:), with no server and no other file. Chromium refuses module
// scripts and module workers from file: addresses (a module worker from a
// Blob too), but not a classic worker made from a Blob of its code, nor
// modules imported from data: addresses. So: the styles go inline; each
// module the page and the worker import (the programs' WebAssembly, built
// with the wasm inside it, crc-32, client-zip) becomes a data: address; the
// worker's code is a string in the page, which starts it from a Blob as a
// classic worker that imports its modules when it starts; the licences
// are texts in the page.
//
//   node single_file.mjs WEB_DIR SINGLE_MODULE OUTPUT
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [webDir, singleModule, output] = process.argv.slice(2);
const read = (path) => readFileSync(path);
const text = (path) => readFileSync(path, "utf8");
const dataUrl = (type, bytes) => `data:${type};base64,${Buffer.from(bytes).toString("base64")}`;
const module = (bytes) => dataUrl("text/javascript", bytes);

function replaceOnce(source, from, to, what) {
  if (!source.includes(from)) throw new Error(`${what}: "${from}" not found`);
  return source.split(from).join(to);
}

// The worker's imports become imports when it starts; messages that
// come before they are done wait for it.
let worker = text(join(webDir, "worker.js"));
const imports = [
  ['import loadD88 from "./d88web.js";',
    `const { default: loadD88 } = await import(${JSON.stringify(module(read(singleModule)))});`],
  ['import CRC32 from "./vendor/crc32.js";',
    `const { default: CRC32 } = await import(${JSON.stringify(module(read(join(webDir, "vendor/crc32.js"))))});`],
];
for (const [from, to] of imports) worker = replaceOnce(worker, from, to, "worker.js");
if (/^\s*(import|export)\s/m.test(worker)) throw new Error("worker.js has an import or export left");
worker = `const early = [];
self.onmessage = (event) => early.push(event);
(async () => {
${worker}
for (const event of early) self.onmessage(event);
})();
`;

let app = text(join(webDir, "app.js"));
app = replaceOnce(app, '"./vendor/client-zip.js"',
  JSON.stringify(module(read(join(webDir, "vendor/client-zip.js")))), "app");
if (/<\/script/i.test(app)) throw new Error("app.js holds </script");

let page = text(join(webDir, "index.html"));
page = replaceOnce(page, '<link rel="stylesheet" href="style.css">',
  `<style>\n${text(join(webDir, "style.css"))}</style>`, "index.html");
// A file opened from disk is no app to install, and has no files to keep.
page = replaceOnce(page, '  <link rel="manifest" href="manifest.webmanifest">\n', "", "index.html");
// The note for index.html opened from disk does not concern this file.
page = page.replace(/<!-- opened from disk -->[\s\S]*<!-- \/opened from disk -->\n?/, "");
// The libraries' licences, as text the page shows.
const licences = Object.fromEntries(
  ["crc32", "client-zip", "libarchive", "zlib", "bzip2", "liblzma"].map((name) => [name, text(join(webDir, `vendor/${name}.LICENSE`))]),
);
page = replaceOnce(page, '<script type="module" src="app.js"></script>',
  `<script>self.d88Licences = ${JSON.stringify(licences).replace(/<\//g, "<\\/")};</script>\n` +
  '  <script type="module" src="app.js"></script>', "index.html");
page = replaceOnce(page, '<script type="module" src="app.js"></script>',
  // In a string, "</" is written "<\/", so that nothing in it ends the
  // script element.
  `<script>self.d88WorkerSource = ${JSON.stringify(worker).replace(/<\//g, "<\\/")};</script>\n` +
  `  <script type="module">\n${app}</script>`, "index.html");
writeFileSync(output, page);
