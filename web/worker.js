// Runs the programs' own code, compiled to WebAssembly, away from the page:
// a large or hostile image never makes the page stop answering. The files
// written come back to the page in one Blob, which stays the page's when
// this worker ends (a Cancel, a new set of files), with what the page shows.
//
// Messages in:
//   { type: "run", id, slot, file: File, name, layouts: [code per disk], salvage }
//       the image `file`; layout codes as d88web.cpp reads them: 11, 9, 0
//       (not read), -1 (d88info's choice); an empty list leaves every disk
//       to d88info
//   { type: "folders", id, images: [{ archiveId, archive, name }] }
//       the folders d88ext gives these images, for the zip of them all
//   { type: "losses", id, archives, images, leftOut, noImage }
//       d88ext's last line for archives and images not read and images
//       with disks past the 64th
//   { type: "kinds", id, names: [...] }
//       which names are images and which archives, as d88ext takes them
//   { type: "archive", id, file: File }
//       the archive's images and notes, as d88ext lists them; a member is
//       then given to "run" and "convert" as member: { archive: File,
//       position } in place of file
// Messages out, each with the id of the request it answers:
//   { type: "progress", text }
//   { type: "result", ok: true, status, walk, disks, rows, files, report, ... } or { type: "result", ok: false, message }
//   { type: "folders", folders: [...] }
//   { type: "kinds", kinds: ["image" | "archive" | "", ...] }
//   { type: "losses", line }
//   { type: "archive", ok: true, images: [{ name, position, stem, refused }],
//     notes: [{ name, text }], error } or { type: "archive", ok: false, message }
import loadD88 from "./d88web.js";
import CRC32 from "./vendor/crc32.js";

// The programs' WebAssembly: when it cannot load (the page's server has
// lost it, say), that is the page's failure, not the image's.
class PageFilesError extends Error {}
const modulePromise = loadD88().catch((error) => {
  const text = String(error && error.message ? error.message : error)
    .split(/[.(]/)[0]
    .trim();
  throw new PageFilesError(`the page's own files could not load (${text || "the programs' code"}). Reload the page and try again.`);
});


const utf8 = new TextDecoder("utf-8");
const shiftJisStrict = new TextDecoder("shift_jis", { fatal: true });
const shiftJis = new TextDecoder("shift_jis");

// A name's bytes as the file name d88ext.exe makes of them on a Japanese
// Windows (code page 932): Shift_JIS; where the bytes are not Shift_JIS
// throughout (a lead byte cut off at the end, say), each sequence that does
// not decode is "・" (U+30FB), as Windows' conversion makes it. `changed`
// is true then: the file's name is not the entry's.
function nameText(bytes) {
  try {
    return { text: shiftJisStrict.decode(bytes), changed: false };
  } catch {
    return { text: shiftJis.decode(bytes).replace(/\ufffd/g, "\u30fb"), changed: true };
  }
}

// An entry's name as the listing shows it on a terminal: Shift_JIS, each
// control character (C0, DEL, C1) as "?".
function shownName(bytes) {
  // eslint-disable-next-line no-control-regex
  return shiftJis.decode(bytes).replace(/[\u0000-\u001f\u007f-\u009f]/g, "?");
}

// Text as Shift_JIS bytes (code page 932), as Windows gives a program the
// name of a file: characters it has no code for become "?".
let sjisCodes = null;
function toShiftJis(text) {
  if (sjisCodes === null) {
    sjisCodes = new Map();
    const pair = new Uint8Array(2);
    for (let lead = 0x81; lead <= 0xfc; lead++) {
      if (lead >= 0xa0 && lead <= 0xdf) continue;
      for (let trail = 0x40; trail <= 0xfc; trail++) {
        if (trail === 0x7f) continue;
        pair[0] = lead;
        pair[1] = trail;
        const char = shiftJis.decode(pair);
        if (char.length !== 1 || char === "\ufffd") continue;
        // Where a character has several codes, code page 932 writes the
        // first, except that IBM's (FA-FC) win over NEC's copies (ED, EE).
        if (!sjisCodes.has(char) || lead >= 0xfa) sjisCodes.set(char, [lead, trail]);
      }
    }
    for (let byte = 0xa1; byte <= 0xdf; byte++) {
      sjisCodes.set(shiftJis.decode(Uint8Array.of(byte)), [byte]);
    }
  }
  const out = [];
  for (const char of text) {
    const code = char.codePointAt(0);
    if (code < 0x80) out.push(code);
    else out.push(...(sjisCodes.get(char) ?? [0x3f]));
  }
  return Uint8Array.from(out);
}

function hexToBytes(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  return bytes;
}

function readOr(FS, path, fallback) {
  try {
    return FS.readFile(path);
  } catch {
    return fallback;
  }
}

function removeTree(FS, path) {
  let names;
  try {
    names = FS.readdir(path);
  } catch {
    return;
  }
  for (const name of names) {
    if (name === "." || name === "..") continue;
    const inner = `${path}/${name}`;
    if (FS.isDir(FS.stat(inner).mode)) {
      removeTree(FS, inner);
      FS.rmdir(inner);
    } else {
      FS.unlink(inner);
    }
  }
}

function clean(FS) {
  removeTree(FS, "/out");
  for (const name of FS.readdir("/")) {
    if (/^(listing|shown|warnings)-\d+$/.test(name)) FS.unlink(`/${name}`);
  }
}

// A name's letters as Windows compares them: without regard to case.
function windowsKey(text) {
  let key = "";
  for (const char of text) {
    const upper = char.toUpperCase();
    key += upper.length === 1 ? upper : char;
  }
  return key;
}

// A file's name in the zip: its text, with the controls that Windows lets
// through (0x7F, and C1 controls from a Western reading) as "_": Info-ZIP's
// unzip drops them.
function zipName(text) {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, "_");
}

// A file's name in its folder of the zip, unique there as Windows compares
// names: the zip's own substitutions (controls as "_") can make two names
// that d88ext.exe keeps apart meet, and the later one then gets " (2)" (or
// the first free number) before its extension.
function uniqueZipName(name, taken) {
  const dot = name.lastIndexOf(".");
  const base = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot) : "";
  for (let n = 1; ; n++) {
    const candidate = n === 1 ? name : `${base} (${n})${extension}`;
    if (!taken.has(windowsKey(candidate))) {
      taken.add(windowsKey(candidate));
      return candidate;
    }
  }
}

function plural(count, one, many) {
  return `${count.toLocaleString("en")} ${count === 1 ? one : many}`;
}

// Each entry's row in the page's table, and the files of the zip: per disk,
// names that Windows takes as one file are one file, the later entry's, as
// d88ext.exe leaves them.
function describe(inspection, written, folders) {
  const rows = [];
  const files = [];
  for (const disk of inspection.disks) {
    const folder = folders ? `disk${disk.index}` : "";
    const present = written.get(disk.index) ?? new Map();
    const entries = disk.directory ? disk.directory.entries : [];
    const diskRows = entries.map((entry) => ({ disk: disk.index, entry }));
    // The entry that gives each file, by the name Windows sees: d88ext.exe
    // writes entries of one such name over one another.
    const lastOfKey = new Map();
    for (const row of diskRows) {
      const e = row.entry;
      if (e.file === undefined || e.file === null || !present.has(e.file_bytes)) continue;
      ({ text: row.text, changed: row.changed } = nameText(hexToBytes(e.file_bytes)));
      row.key = windowsKey(row.text);
      lastOfKey.set(row.key, row);
    }
    const taken = new Set();
    for (const row of diskRows) {
      const e = row.entry;
      const out = { disk: disk.index, name: shownName(hexToBytes(e.name_bytes)), size: e.size ?? null, kind: "plain" };
      if (e.status === "skipped") {
        out.outcome = "skipped";
      } else if (e.status === "missing") {
        out.outcome = "missing: no data found";
      } else if (e.file === null) {
        out.outcome = "not written: no usable file name";
        out.kind = "not-written";
      } else if (row.key === undefined) {
        out.outcome = "not written";
        out.kind = "not-written";
      } else if (lastOfKey.get(row.key) !== row) {
        const later = lastOfKey.get(row.key);
        out.outcome =
          later.entry.file_bytes === e.file_bytes
            ? "replaced by a later entry of this name"
            : `replaced by the later file ${later.text} (one name on Windows)`;
      } else {
        const name = uniqueZipName(zipName(row.text), taken);
        const path = folder ? `${folder}/${name}` : name;
        out.file = files.length;
        files.push({ path, name, data: present.get(e.file_bytes) });
        out.outcome =
          e.status === "short"
            ? `short: ${e.bytes_read.toLocaleString("en")} of ${e.size.toLocaleString(
                "en",
              )} bytes found, the rest written as zeros`
            : e.status === "salvaged"
              ? `salvaged: ${e.salvage_text}`
              : "written";
        if (e.status === "short" || e.status === "salvaged") out.kind = "short";
        if (e.file_bytes !== e.name_bytes || row.changed || name !== row.text) {
          out.outcome += ` as ${name}`;
        }
        if (name !== zipName(row.text)) {
          out.outcome += ` (in the zip; ${zipName(row.text)} is another file's name there)`;
        }
      }
      rows.push(out);
    }
  }
  return { rows, files };
}

// Every file written, by disk: disk -> (hex name -> data). An image of one
// disk has its files in /out, of several in /out/diskN.
function collect(FS, folders, disks) {
  const written = new Map();
  for (let disk = 0; disk < (folders ? disks : 1); disk++) {
    const dir = folders ? `/out/disk${disk}` : "/out";
    let names;
    try {
      names = FS.readdir(dir);
    } catch {
      continue;
    }
    const files = new Map();
    for (const name of names) {
      if (/^[0-9a-f]+$/.test(name)) files.set(name, FS.readFile(`${dir}/${name}`));
    }
    written.set(disk, files);
  }
  return written;
}

function crc32Hex(data) {
  return (CRC32.buf(data) >>> 0).toString(16).padStart(8, "0");
}

async function sha1Hex(data) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", data));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

// The file's bytes; a large one in parts of 16 MiB, telling how far it has
// come.
async function readImage(file, name, post) {
  const part = 16 * 1024 * 1024;
  if (file.size <= part) return new Uint8Array(await file.arrayBuffer());
  const bytes = new Uint8Array(file.size);
  for (let at = 0; at < file.size; at += part) {
    post({ type: "progress", text: `Loading ${name}: ${Math.floor((100 * at) / file.size)}%…` });
    const piece = new Uint8Array(await file.slice(at, at + part).arrayBuffer());
    if (piece.length !== Math.min(part, file.size - at)) throw new Error("the file changed while it was read");
    bytes.set(piece, at);
  }
  return bytes;
}

function removeImage(FS) {
  try {
    FS.unlink("/image.d88");
  } catch {
    // none there
  }
}

// The file at /in/NAME, read from the File on demand (WORKERFS).
function mountFile(FS, file, name) {
  try {
    FS.unmount("/in");
  } catch {
    // none mounted
  }
  try {
    FS.mkdir("/in");
  } catch {
    // there from an earlier image
  }
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name, data: file }] }, "/in");
}

function mountImage(FS, file) {
  mountFile(FS, file, "image.d88");
}

function readAndRemove(FS, path) {
  const data = FS.readFile(path);
  FS.unlink(path);
  return data;
}

// The archive being listed or read, mounted at /archive-N/archive (read
// from the File on demand, WORKERFS) for as long as its members are read:
// the programs' code keeps one reader going through it, as d88ext reads an
// archive, so that a member costs what it holds, not what comes before it.
// Another archive takes its place, under a new number.
let mountedArchive = null;
let archivesMounted = 0;

function mountArchive(Module, file) {
  if (mountedArchive && mountedArchive.file === file) return mountedArchive.number;
  const FS = Module.FS;
  if (mountedArchive) {
    Module._d88_archive_close();
    FS.unmount(`/archive-${mountedArchive.number}`);
    FS.rmdir(`/archive-${mountedArchive.number}`);
    mountedArchive = null;
  }
  const number = ++archivesMounted;
  FS.mkdir(`/archive-${number}`);
  FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: "archive", data: file }] }, `/archive-${number}`);
  mountedArchive = { file, number };
  return number;
}

// An archive's images and what is said of its other members, as d88ext
// lists them (the programs' code, libarchive in this worker): the archive
// is read where it lies, never loaded whole.
async function listArchive(message) {
  const Module = await modulePromise;
  const FS = Module.FS;
  if (Module._d88_archive_list(mountArchive(Module, message.file)) !== 0) {
    return { ok: false, message: utf8.decode(readAndRemove(FS, "/archive-error")) };
  }
  return { ok: true, ...JSON.parse(utf8.decode(readAndRemove(FS, "/archive.json"))) };
}

// An image given as a member of an archive ({ archive: File, position }):
// its bytes, as a File of its own; a PageFilesError with d88ext's words when
// they cannot be read.
async function memberFile(member, name) {
  const Module = await modulePromise;
  const FS = Module.FS;
  if (Module._d88_archive_member(mountArchive(Module, member.archive), member.position) !== 0) {
    throw new PageFilesError(utf8.decode(readAndRemove(FS, "/archive-error")));
  }
  return new File([readAndRemove(FS, "/member")], name.replace(/^.*\//, ""));
}

async function run(message, post) {
  const { name, layouts, salvage } = message;
  const file = message.member ? await memberFile(message.member, name) : message.file;
  const Module = await modulePromise;
  const FS = Module.FS;
  // The file's headers are read where it lies: a file that is no D88 image
  // is told at once, whatever its size, and never loaded; an image is
  // loaded whole (its disks are read all over, which from the file itself
  // would take a read for every record).
  mountImage(FS, file);
  removeImage(FS);
  if (Module._d88_verdict() === 1) {
    const image = await readImage(file, name, post);
    FS.writeFile("/image.d88", image);
  } else {
    FS.symlink("/in/image.d88", "/image.d88");
  }
  post({ type: "progress", text: `Reading ${name}…` });
  FS.writeFile("/name", new TextEncoder().encode(name));
  FS.writeFile("/display", toShiftJis(name));
  FS.writeFile("/layouts", Int8Array.from(layouts));
  try {
    FS.mkdir("/out");
  } catch {
    // there from an earlier image
  }
  clean(FS);

  const status = Module._d88_walk(salvage ? 1 : 0);
  if (status === 1) {
    removeImage(FS);
    FS.unmount("/in");
    return { ok: false, message: "the file could not be read as an image." };
  }
  const walk = JSON.parse(utf8.decode(FS.readFile("/walk.json")));
  const folders = walk.disks > 1;
  const written = collect(FS, folders, walk.disks);

  // d88info, each directory read as the walk read it.
  post({ type: "progress", text: `Inspecting ${name}…` });
  FS.writeFile("/layouts", Int8Array.from(walk.layouts));
  Module._d88_inspect(1, salvage ? 1 : 0);
  const report = utf8.decode(FS.readFile("/report.txt"));
  const reportJson = FS.readFile("/report.json");
  const inspection = JSON.parse(utf8.decode(reportJson));
  // The page's table needs no track lists; the downloaded report keeps them.
  for (const disk of inspection.disks) delete disk.tracks;

  // Which disks a raw image holds whole, and an HFE ("" for those), and
  // why not.
  Module._d88_flat();
  const whyNotFlat = utf8.decode(readOr(FS, "/flat", new Uint8Array())).split("\n");
  const whyNotHfe = utf8.decode(readOr(FS, "/hfe", new Uint8Array())).split("\n");
  const disks = inspection.disks.map((disk) => ({
    index: disk.index,
    name: disk.name,
    fits: disk.fits,
    whyNotFlat: whyNotFlat[disk.index] ?? "",
    whyNotHfe: whyNotHfe[disk.index] ?? "",
    layout: walk.layouts[disk.index] ?? 0,
    listing: readOr(FS, `/listing-${disk.index}`, new Uint8Array()),
    shown: readOr(FS, `/shown-${disk.index}`, new Uint8Array()),
    warnings: readOr(FS, `/warnings-${disk.index}`, new Uint8Array()),
  }));
  const { rows, files } = describe(inspection, written, folders);
  clean(FS);
  removeImage(FS);
  FS.unmount("/in");

  // Each file's SHA-1 and CRC32. SHA-1 comes from the browser, which gives
  // it only to pages from https or localhost.
  post({ type: "progress", text: `Hashing ${plural(files.length, "file", "files")}…` });
  const hashing = typeof crypto !== "undefined" && crypto.subtle !== undefined;
  // Many digests asked for at once: each answer comes back in its own task.
  const fileInfo = [];
  let offset = 0;
  for (let start = 0; start < files.length; start += 256) {
    const batch = files.slice(start, start + 256);
    const sha1s = hashing ? await Promise.all(batch.map((file) => sha1Hex(file.data))) : [];
    batch.forEach((file, i) => {
      fileInfo.push({
        path: file.path,
        name: file.name,
        offset,
        size: file.data.length,
        crc32: crc32Hex(file.data),
        sha1: hashing ? sha1s[i] : null,
      });
      offset += file.data.length;
    });
  }
  return {
    ok: true,
    status,
    walk: {
      disks: walk.disks,
      filesWritten: walk.files_written,
      warnings: walk.warnings,
      notWritten: walk.not_written,
      disksLeftOut: walk.disks_left_out,
      summary: walk.summary,
      lastLine: walk.last_line,
    },
    hashing,
    disks,
    report,
    reportJson,
    // d88info's verdict on the file as a whole; the page needs no more of
    // the inspection, whose entries it has as rows.
    verdict: { looksLikeD88: inspection.looks_like_d88, reason: inspection.not_d88_reason },
    rows,
    files: fileInfo,
    // Every file's bytes, one after another in one Blob (each file's
    // offset and size say where): one object for the page to keep, however
    // many files, and the page's when this worker ends.
    blob: new Blob(files.map((file) => file.data), { type: "application/octet-stream" }),
  };
}

// One disk of an image as a file of its own, as d88conv writes it: D88
// (`form` "d88"), a raw image ("raw") or HFE ("hfe"). The image is read
// where it lies.
async function convert(message) {
  const { name, disk, form } = message;
  const file = message.member ? await memberFile(message.member, name) : message.file;
  const Module = await modulePromise;
  const FS = Module.FS;
  mountImage(FS, file);
  removeImage(FS);
  FS.symlink("/in/image.d88", "/image.d88");
  FS.writeFile("/name", new TextEncoder().encode(name));
  const status = Module._d88_convert(disk, form === "hfe" ? 2 : form === "raw" ? 1 : 0);
  const result =
    status === 0
      ? { ok: true, data: FS.readFile("/converted"), fileName: utf8.decode(FS.readFile("/converted-name")) }
      : { ok: false };
  for (const path of ["/converted", "/converted-name"]) {
    try {
      FS.unlink(path);
    } catch {
      // not written
    }
  }
  removeImage(FS);
  FS.unmount("/in");
  return result;
}

// The folders d88ext (on Windows) gives these images, in their order.
function folderNames(Module, images) {
  const FS = Module.FS;
  const parts = images.flatMap((image) =>
    image.archive ? [String(image.archiveId), image.archive, image.name] : ["", "", image.name],
  );
  FS.writeFile("/images", new TextEncoder().encode(parts.map((part) => `${part}\0`).join("")));
  if (Module._d88_folders() !== 0) throw new Error("no folder names");
  return utf8.decode(FS.readFile("/folders")).split("\0").slice(0, images.length);
}


// d88ext's last line for what was not done, as the programs' code words it
// ("d88ext: 1 archive could not be read, 2 images could not be read"), or
// "" when nothing was lost.
function lossLine(Module, { archives, images, leftOut, noImage }) {
  if (Module._d88_loss_line(archives, images, leftOut, noImage ? 1 : 0) !== 0) return "";
  return new TextDecoder().decode(readAndRemove(Module.FS, "/loss-line"));
}

// Whether each name is an image's ("image"), an archive's ("archive") or
// neither (""), by d88ext's own rule, which the programs' code holds.
function nameKinds(Module, names) {
  const encoder = new TextEncoder();
  const parts = names.flatMap((name) => [encoder.encode(name), new Uint8Array(1)]);
  const bytes = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  Module.FS.writeFile("/names", bytes);
  if (Module._d88_name_kinds() !== 0) throw new PageFilesError("the page could not sort the files by name.");
  const kinds = Module.FS.readFile("/name-kinds");
  return Array.from(kinds, (kind) => ({ 105: "image", 97: "archive" })[kind] ?? "");
}

// Messages are handled one at a time: a disk made into a file while an
// image is read would share its folders.
let queue = Promise.resolve();
self.onmessage = (event) => {
  queue = queue.then(() => handle(event));
};

async function handle(event) {
  const message = event.data;
  const post = (reply, transfer = []) => self.postMessage({ id: message.id, ...reply }, transfer);
  try {
    if (message.type === "run") {
      const result = await run(message, post);
      const transfer = result.ok
        ? [
            result.reportJson.buffer,
            ...result.disks.flatMap((d) => [d.listing.buffer, d.shown.buffer, d.warnings.buffer]),
          ]
        : [];
      post({ type: "result", ...result }, transfer);
    } else if (message.type === "convert") {
      const converted = await convert(message);
      post({ type: "converted", ...converted }, converted.ok ? [converted.data.buffer] : []);
    } else if (message.type === "archive") {
      post({ type: "archive", ...(await listArchive(message)) });
    } else if (message.type === "kinds") {
      post({ type: "kinds", kinds: nameKinds(await modulePromise, message.names) });
    } else if (message.type === "losses") {
      post({ type: "losses", line: lossLine(await modulePromise, message) });
    } else if (message.type === "folders") {
      post({ type: "folders", folders: folderNames(await modulePromise, message.images) });
    }
  } catch (error) {
    const message =
      error instanceof PageFilesError ? error.message : `the page could not work on this file (${error}).`;
    post({ type: "result", ok: false, message });
  }
}
