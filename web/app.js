// The page: takes images (files, a folder, archives of images) from the file
// choosers or a drop, has the worker run the programs' code on each in
// turn, and shows what they print and write. The worker keeps the files; the
// page asks it for one file's bytes, or for the zip of them all, when the
// user wants them.
import { makeZip as streamZip } from "./vendor/client-zip.js";

const $ = (selector) => document.querySelector(selector);
const imageInput = $("#image");
const folderInput = $("#folder");
const imagesSection = $("#images");
const downloadEverything = $("#download-everything");
const statusLine = $("#status");
const cancelButton = $("#cancel");
const results = $("#results");
const downloadAll = $("#download-all");
const zipStatus = $("#zip-status");
const filterInput = $("#filter");
const pageLine = $("#page-line");
const previousPage = $("#previous-page");
const nextPage = $("#next-page");
const allDisks = $("#all-disks");
const salvageBox = $("#salvage");
const preview = $("#preview");
let previewOpener = null; // the button that opened the preview
let focusAfter = null; // the id or label of the control to focus after a re-read
let zipping = null; // { token, control, statusElement } while a zip is made
let zipToken = 0;

// A run that takes longer than this is stopped: the worker is replaced and
// the page says so. The programs' own bounds make this far more than any
// image needs. `?limit=MS` sets another (for tests).
const TIME_LIMIT_MS = Number(new URLSearchParams(location.search).get("limit")) || 120000;
// Rows of the files table shown at once: a large image has 14,848.
const ROWS_PER_PAGE = 200;

let worker = null;
// Each message to the worker has a number, which its answers carry.
let nextId = 0;
// Each run's number: only the latest may ever change the page.
let runToken = 0;
let runTimer = null;
let running = null; // the index of the image being read, if any
let listingArchive = null; // the path of the archive being listed, if any
// The images given, in order: { name (as d88ext shows it), file, archive
// (the zip it came from, or null), layouts, result (null until read) }.
let images = [];
let selected = 0; // the image whose details are shown
let shown = null; // the result on the page
let visibleRows = [];
let pageStart = 0;
const pending = new Map(); // request id -> what to do with the worker's answer

function setState(state, message) {
  document.body.dataset.state = state;
  // A name in the message (a file's, a member's) may hold control
  // characters: shown as "?", as everywhere on the page.
  if (message !== undefined) statusLine.textContent = visible(message);
  cancelButton.hidden = state !== "working" && zipping === null;
}

const shiftJis = new TextDecoder("shift_jis");
const count = (n, one, many) => `${n.toLocaleString("en")} ${n === 1 ? one : many}`;

// Program output as text to look at: Shift_JIS, with control bytes as "?",
// as the programs show names on a terminal (the downloaded files keep the
// bytes).
function shownText(bytes) {
  // eslint-disable-next-line no-control-regex
  return shiftJis.decode(bytes).replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, "?");
}

// Text from an image (a name, a message that quotes one) as a table cell
// shows it: every control character (C0, DEL, C1) as "?", so that a name
// cannot break a line or hide among white space.
function visible(text) {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, "?");
}

function joinBytes(parts) {
  const all = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

function download(name, blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function stem(name) {
  return name.replace(/^.*\//, "").replace(/\.[^.]*$/, "") || "image";
}

function startWorker() {
  // d88ext.html, the page in one file, carries the worker's code: a
  // (classic) worker made from it runs where one from a file: address would
  // be refused.
  worker = self.d88WorkerSource
    ? new Worker(URL.createObjectURL(new Blob([self.d88WorkerSource], { type: "text/javascript" })))
    : new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
  const active = worker;
  active.onmessage = (event) => {
    if (active !== worker) return;
    const handler = pending.get(event.data.id);
    if (handler) handler(event.data);
  };
  active.onerror = (event) => {
    if (active !== worker) return;
    event.preventDefault();
    stopWorker();
    const what = running !== null ? `${images[running].name}: ` : "";
    // The worker's own script could not load: the page's files are missing
    // (offline, or the server went away), not the image at fault.
    setState("error", `${what}the page could not start its worker (${event.message || "its script did not load"}). Reload the page and try again.`);
  };
}

// Ends the worker and all it was asked, so that nothing of it can reach the
// page any more.
function stopWorker() {
  if (runTimer !== null) clearTimeout(runTimer);
  runTimer = null;
  running = null;
  runToken++;
  if (worker) worker.terminate();
  worker = null;
  pending.clear();
}

function ask(message, handler) {
  if (!worker) startWorker();
  const id = ++nextId;
  pending.set(id, handler);
  worker.postMessage({ id, ...message });
  return id;
}

// Reads every image anew (a new worker: the old one's files are gone).
function startAll() {
  // A zip of the files read before would not be of what is now asked.
  stopZip("The zip was stopped: the images are being read again.");
  stopWorker();
  for (const image of images) if (!image.problem) image.result = null;
  results.hidden = true;
  shown = null;
  renderImages();
  runNext();
}

function runNext() {
  const index = images.findIndex((image) => image.result === null);
  if (index < 0) {
    finished();
    return;
  }
  runImage(index);
}

function runImage(index) {
  const image = images[index];
  const token = ++runToken;
  running = index;
  renderImages(index);
  const label = images.length > 1 ? `${index + 1} of ${images.length}: ` : "";
  setState("working", `${label}Reading ${image.name}…`);
  const message = {
    type: "run",
    slot: index,
    file: image.file,
    member: image.member,
    name: image.name,
    layouts: image.layouts,
    salvage: salvageBox.checked,
  };
  ask(message, (reply) => {
    if (token !== runToken) return;
    if (reply.type === "progress") {
      setState("working", label + reply.text);
      return;
    }
    clearTimeout(runTimer);
    runTimer = null;
    running = null;
    pending.delete(reply.id);
    image.result = reply;
    renderImages(index);
    runNext();
  });
  runTimer = setTimeout(() => {
    if (token !== runToken) return;
    // The worker goes; the images read before keep their files, which are
    // the page's.
    stopWorker();
    image.result = { ok: false, message: "the work took too long and was stopped." };
    renderImages(index);
    runNext();
  }, TIME_LIMIT_MS);
}

// Another way to read an image's disks: that image is read again, alone
// when nothing else is being read; else everything starts over.
function rerun(index) {
  // The control the user changed keeps the focus once the image is read
  // again (the tables are rebuilt then).
  const active = document.activeElement;
  focusAfter = active && active.matches("select") ? active.id || active.getAttribute("aria-label") : null;
  if (running !== null) {
    startAll();
    return;
  }
  images[index].result = null;
  runNext();
}

// Whether an image was read: the programs ran on it, and it is a D88
// image by d88info's verdict or, cut short or damaged, it still gave files.
function isRead(image) {
  const result = image.result;
  return Boolean(
    result && result.ok && (result.verdict.looksLikeD88 !== false || result.files.length > 0),
  );
}

// d88ext's summary line for an image, or what went wrong.
function summary(image, index = images.indexOf(image)) {
  const result = image.result;
  if (!result) return `${image.name}: ${index === running ? "being read" : "waiting to be read"}`;
  if (!result.ok) return `${image.name}: ${result.message}`;
  // d88info decides whether this is a D88 image at all.
  const notD88 =
    result.verdict.looksLikeD88 === false ? `not a D88 image: ${result.verdict.reason}.` : "";
  if (notD88 && !isRead(image)) return `${image.name}: ${notD88}`;
  const line = result.walk.summary;
  // Files out of what is no whole image: both are said.
  return notD88 ? `${line}; ${notD88}` : line;
}

function finished() {
  renderImages();
  showSelected();
  if (images.length === 1) {
    const image = images[0];
    setState(isRead(image) ? "done" : "error", summary(image));
    return;
  }
  const { read, files } = readSoFar();
  // What was not done, counted as d88ext counts it (a note on an archive's
  // member is no image) and worded by the programs' code: d88ext's last
  // line.
  const token = runToken;
  const notRead = (kind) => images.filter((image) => !isRead(image) && (image.kind ?? "image") === kind).length;
  const losses = {
    archives: notRead("archive"),
    images: notRead("image"),
    leftOut: read.filter((image) => image.result.walk.disksLeftOut).length,
    noImage: imageCount() === 0,
  };
  ask({ type: "losses", ...losses }, (reply) => {
    pending.delete(reply.id);
    if (token !== runToken) return;
    const lost = reply.type === "losses" ? reply.line.replace(/^d88ext: /, "") : "";
    setState(
      "done",
      `${count(imageCount(), "image", "images")}: ${read.length.toLocaleString("en")} read, ${count(
        files,
        "file",
        "files",
      )} to download.${lost ? ` ${lost}.` : ""}`,
    );
  });
}

// How many images were given: what an archive says of a member that is no
// image, and an archive that could not be read, are not images.
function imageCount() {
  return images.filter((image) => (image.kind ?? "image") === "image").length;
}

// The images read (so far), and their files.
function readSoFar() {
  const read = images.filter(isRead);
  return { read, files: read.reduce((sum, image) => sum + image.result.files.length, 0) };
}

// The list of images, when there are several: each one's summary line and
// a way to see its details. Given the images that changed (by their place),
// only their rows are made anew, so that an image costs the same however
// long the list; given none, the whole list.
function renderImages(...changed) {
  imagesSection.hidden = images.length < 2;
  if (images.length < 2) return;
  const body = $("#image-list tbody");
  if (changed.length === 0 || body.rows.length !== images.length) {
    body.replaceChildren(...images.map((image, index) => imageRow(image, index)));
  } else {
    for (const index of new Set(changed)) {
      if (index !== null && index >= 0 && index < images.length) {
        body.rows[index].replaceWith(imageRow(images[index], index));
      }
    }
  }
  const { read, files } = readSoFar();
  downloadEverything.disabled = running !== null || files === 0;
  downloadEverything.textContent = `Download all ${count(files, "file", "files")} of ${count(
    read.length,
    "image",
    "images",
  )} (.zip)`;
}

function imageRow(image, index) {
  const body = $("#image-list tbody");
  const tr = document.createElement("tr");
  if (index === selected) tr.setAttribute("aria-current", "true");
  tr.append(
    cell(String(index + 1)),
    cell(summary(image, index), image.result && !isRead(image) ? "outcome-not-written" : ""),
  );
  const action = document.createElement("td");
  if (isRead(image)) {
    action.append(
      button("Show", `Show ${image.name}`, () => {
        const before = selected;
        selected = index;
        renderImages(before, index);
        showSelected();
        results.scrollIntoView({ block: "start" });
        // The row was made anew: the focus goes to this image's new
        // button, not to the page's start.
        body.rows[index]?.querySelector("button")?.focus({ preventScroll: true });
      }),
    );
  }
  tr.append(action);
  return tr;
}

function showSelected() {
  const image = images[selected];
  if (!image || !isRead(image)) {
    results.hidden = true;
    shown = null;
    return;
  }
  show(image, image.result);
}

const LAYOUT_NAMES = { 11: "d88ext8", 9: "d88ext6", 0: "skipped" };

function showDisks(image, result) {
  const body = $("#disks tbody");
  body.replaceChildren();
  for (const disk of result.disks) {
    const tr = document.createElement("tr");
    const fits = {
      d88ext8: "fits d88ext8",
      d88ext6: "fits d88ext6",
      either: "either program",
      neither: "fits neither layout (another file system?)",
    }[disk.fits] ?? disk.fits;
    tr.append(cell(String(disk.index)), cell(disk.name), cell(fits));
    const td = document.createElement("td");
    const select = document.createElement("select");
    select.setAttribute("aria-label", `Read disk ${disk.index} with`);
    for (const code of [11, 9, 0]) {
      const option = document.createElement("option");
      option.value = String(code);
      option.textContent = LAYOUT_NAMES[code];
      select.append(option);
    }
    select.value = String(disk.layout);
    select.addEventListener("change", () => {
      const layouts = result.disks.map((d) => image.layouts[d.index] ?? -1);
      layouts[disk.index] = Number(select.value);
      image.layouts = layouts;
      rerun(images.indexOf(image));
    });
    td.append(select);
    tr.append(td);
    tr.append(diskDownloads(image, result, disk));
    // Each cell says its column, for the narrow layout (a card per disk).
    const labels = ["Disk", "Name", "d88info finds", "Read with", "As a file of its own"];
    [...tr.cells].forEach((td, i) => td.setAttribute("data-label", labels[i]));
    body.append(tr);
  }
  // "All disks" shows the way every disk is read when they are all read
  // one way, "as chosen below" otherwise.
  const ways = new Set(result.disks.map((disk) => String(disk.layout)));
  allDisks.value = ways.size === 1 && ["11", "9"].includes([...ways][0]) ? [...ways][0] : "";
  $("#all-disks-line").hidden = result.disks.length < 2;
}

// A disk as a file of its own, as d88conv writes it: "Download this disk as
// .d88" (from an image of several), "Download as raw .img" where a raw image
// holds it whole and "Download as .hfe" where an HFE holds it, else why not.
function diskDownloads(image, result, disk) {
  const td = document.createElement("td");
  const get = (form) => () =>
    ask({ type: "convert", file: image.file, member: image.member, name: image.name, disk: disk.index, form }, (reply) => {
      pending.delete(reply.id);
      if (reply.ok) download(reply.fileName, new Blob([reply.data], { type: "application/octet-stream" }));
      else setState("error", `${image.name}: disk ${disk.index} could not be made into a file of its own.`);
    });
  if (result.disks.length > 1) {
    td.append(button("Download this disk as .d88", `Download disk ${disk.index} as .d88`, get("d88")));
  }
  const offer = (text, label, form, whyNot, id, words) => {
    const control = button(text, label, get(form));
    td.append(control);
    if (!whyNot) return;
    control.disabled = true;
    const why = document.createElement("span");
    why.className = "why-not";
    why.id = id;
    why.textContent = `${words}: ${whyNot}`;
    control.setAttribute("aria-describedby", why.id);
    td.append(why);
  };
  offer("Download as raw .img", `Download disk ${disk.index} as raw .img`, "raw", disk.whyNotFlat,
    `why-not-flat-${disk.index}`, "A raw image cannot hold it whole");
  offer("Download as .hfe", `Download disk ${disk.index} as .hfe`, "hfe", disk.whyNotHfe,
    `why-not-hfe-${disk.index}`, "An HFE cannot hold it");
  return td;
}

// After a rebuild, the focus back on the control the user used.
function restoreFocus() {
  if (!focusAfter) return;
  const target =
    document.getElementById(focusAfter) ??
    [...document.querySelectorAll("#disks select")].find(
      (select) => select.getAttribute("aria-label") === focusAfter,
    );
  focusAfter = null;
  if (target && !results.hidden) target.focus();
}

// d88ext's last line for the image, which explains status 2, or "".
function lastLine(result) {
  return result.walk.lastLine ? `${result.walk.lastLine}\n` : "";
}

function statusMeaning(result) {
  if (result.status !== 2) {
    return { 0: "every file with data was written", 1: "the image could not be opened" }[result.status] ?? "";
  }
  const causes = [];
  if (result.walk.notWritten > 0) {
    causes.push(`${count(result.walk.notWritten, "file", "files")} could not be written`);
  }
  if (result.walk.disksLeftOut) {
    causes.push("the image holds more than 64 disks, and the 65th and later were not read");
  }
  return causes.join("; ");
}

function show(image, result) {
  shown = { image, result, slot: images.indexOf(image) };
  image.diskCount = result.disks.length;
  showDisks(image, result);

  const listing = joinBytes(result.disks.map((d) => d.listing));
  const warnings = joinBytes([
    ...result.disks.map((d) => d.warnings),
    new TextEncoder().encode(lastLine(result)),
  ]);
  shown.listing = listing;
  shown.warnings = warnings;
  // Shown with names as a terminal shows them; downloaded as the bytes.
  $("#listing").textContent = shownText(joinBytes(result.disks.map((d) => d.shown)));
  $("#warnings").textContent = shownText(warnings);
  $("#report").textContent = result.report;
  // Long outputs start folded, so that the page need not lay them out.
  for (const [id, text] of [["listing", listing], ["warnings", warnings]]) {
    $(`#${id}`).closest("details").open = text.length < 64 * 1024;
  }
  $("#report").closest("details").open = result.report.length < 64 * 1024;
  $("#exit-status").textContent = `As d88ext.exe: exit status ${result.status}: ${statusMeaning(result)}.`;
  $("#hash-note").hidden = result.hashing;

  filterInput.value = "";
  visibleRows = result.rows;
  pageStart = 0;
  showRows();
  if (preview.open) preview.close();
  preview.hidden = true;

  const files = result.files.length;
  zipStatus.textContent = "";
  if (files > 0) {
    downloadAll.disabled = false;
    downloadAll.textContent = `Download all ${count(files, "file", "files")} (.zip)`;
  } else {
    downloadAll.disabled = true;
    downloadAll.textContent = "No file to download";
  }

  $("#results-title").textContent = images.length > 1 ? image.name : "Disks";
  results.hidden = false;
  restoreFocus();
}

function cell(text, className) {
  const td = document.createElement("td");
  td.textContent = visible(text);
  if (className) td.className = className;
  return td;
}

function button(text, label, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "small";
  b.textContent = text;
  b.setAttribute("aria-label", label);
  b.addEventListener("click", onClick);
  return b;
}

// The name a file downloaded on its own arrives under: the browser renames
// what it takes for unsafe. Chromium makes a name of nothing but "-", "_"
// and "." "download", drops dots at either end, and writes "_" for white
// space, an invisible format character or "~" at either end ("~TMP"
// arrives as "_TMP"). The table says that name, not one the user will not find.
function arrivingName(name) {
  if (/^[-_.]*$/.test(name)) return "download";
  // The one character at each end, after the dots are gone.
  return name.replace(/^\.+|\.+$/g, "").replace(/^[\s\p{Cf}~]|[\s\p{Cf}~]$/gu, "_");
}

// The rows of the current page of the (filtered) table.
function showRows() {
  const { result } = shown;
  const body = $("#files tbody");
  body.replaceChildren();
  const end = Math.min(visibleRows.length, pageStart + ROWS_PER_PAGE);
  for (let i = pageStart; i < end; i++) {
    const row = visibleRows[i];
    const file = row.file === undefined ? null : result.files[row.file];
    const tr = document.createElement("tr");
    // Each cell says its column, for the narrow layout (a card per row).
    const cells = [
      ["Disk", cell(String(row.disk))],
      ["Name", cell(row.name, "name")],
      ["Size", cell(row.size === null ? "" : `${row.size.toLocaleString("en")} bytes`, "size")],
      ["Outcome", cell(outcomeText(row, file), `outcome-${row.kind}`)],
      ["CRC32", cell(file ? file.crc32 : "", "hash")],
      ["SHA-1", cell(file ? file.sha1 ?? "—" : "", "hash sha1")],
    ];
    for (const [label, td] of cells) td.dataset.label = label;
    tr.append(...cells.map(([, td]) => td));
    const action = document.createElement("td");
    action.dataset.label = "File";
    if (file) {
      // Two disks may each have a DATA: each button says which it is.
      const which = result.disks.length > 1 ? `${file.name}, disk ${row.disk}` : file.name;
      action.append(
        button("Download", `Download ${which}`, () =>
          fetchFile(row.file, (data) =>
            download(file.name, new Blob([data], { type: "application/octet-stream" })),
          ),
        ),
        button("Look inside", `Look inside ${which}`, () =>
          fetchFile(row.file, (data) => showPreview(file, data)),
        ),
      );
    }
    tr.append(action);
    body.append(tr);
  }
  const total = result.rows.length;
  pageLine.textContent =
    visibleRows.length === 0
      ? `No entry of ${count(total, "entry", "entries")} matches.`
      : `Entries ${(pageStart + 1).toLocaleString("en")}–${end.toLocaleString("en")} of ${count(
          visibleRows.length,
          "entry",
          "entries",
        )}${visibleRows.length < total ? ` (of ${total.toLocaleString("en")})` : ""}.`;
  previousPage.disabled = pageStart === 0;
  nextPage.disabled = end >= visibleRows.length;
}

// What became of an entry, and the name its file arrives under when that
// is not its name in the zip.
function outcomeText(row, file) {
  if (!file) return row.outcome;
  const arriving = arrivingName(file.name);
  return arriving === file.name ? row.outcome : `${row.outcome}; downloaded on its own as ${arriving}`;
}

function fetchFile(index, then) {
  const file = shown.result.files[index];
  shown.result.blob
    .slice(file.offset, file.offset + file.size)
    .arrayBuffer()
    .then((buffer) => then(new Uint8Array(buffer)));
}

// A file's first bytes as a hex dump, and its text as Shift_JIS.
const PREVIEW_BYTES = 16 * 1024;
function showPreview(file, data) {
  $("#preview-title").textContent = `Inside ${file.path}`;
  const part = data.subarray(0, PREVIEW_BYTES);
  const lines = [];
  for (let at = 0; at < part.length; at += 16) {
    const row = part.subarray(at, at + 16);
    const hexPart = Array.from(row, (b) => b.toString(16).padStart(2, "0")).join(" ");
    const chars = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${at.toString(16).padStart(8, "0")}  ${hexPart.padEnd(47)}  ${chars}`);
  }
  const more = data.length > PREVIEW_BYTES ? ` (the first ${count(PREVIEW_BYTES, "byte", "bytes")})` : "";
  $("#preview-note").textContent = `${count(data.length, "byte", "bytes")}${more}.`;
  $("#preview-hex").textContent = lines.join("\n");
  $("#preview-text").textContent = shownText(part);
  // A dialog over the page, where the user is: Escape or Close ends it, and
  // the focus goes back to the button that opened it.
  previewOpener = document.activeElement;
  preview.hidden = false;
  if (!preview.open) preview.showModal();
  $("#preview-close").focus();
}

// The folders d88ext gives these images (for the zip of several), from the
// programs' own rules in the worker.
function folderNames(list) {
  return new Promise((resolve, reject) => {
    ask({ type: "folders", images: list.map(zipEntry) }, (reply) => {
      pending.delete(reply.id);
      if (reply.type === "folders") resolve(reply.folders);
      else reject(new Error(reply.message));
    });
  });
}

// The zip of these images' files, made here from the files the page holds,
// by client-zip: streamed (its bytes are not held twice), Zip64 records
// wherever a count, a size or an offset needs them, every name UTF-8 (bit
// 11). Files are stored, not compressed: the zip is made in moments and
// every tool reads it. Each entry says it was made on Unix, with mode 0644
// (files) or 0755 (folders), so that unzip neither reads "\" as a folder
// separator nor makes unreadable files. Cancel or new files end it.
async function makeZip(name, list, control, statusElement) {
  // A second click on the control while its zip is made does nothing. The
  // control is not disabled meanwhile: a disabled control loses the focus,
  // which a keyboard user would have to find again.
  if (zipping && zipping.control === control) return;
  stopZip();
  const token = ++zipToken;
  zipping = { token, control, statusElement };
  control.setAttribute("aria-disabled", "true");
  cancelButton.hidden = false;
  statusElement.textContent = "Making the zip…";
  try {
    const folders = await folderNames(list);
    const total = list.reduce((sum, image) => sum + image.result.files.length, 0);
    const now = new Date();
    let done = 0;
    // The zip is made between the page's other work: every 25 ms it gives
    // the page its turn (a click, a key, a timer, another file), so that no
    // task is long. The turn is a new task behind everything waiting, not
    // scheduler.yield(), whose continuation goes before the user's input
    // and would keep the thread for the whole zip.
    let since = performance.now();
    const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
    async function* entries() {
      const made = new Set();
      for (const [i, image] of list.entries()) {
        // One image's files in memory at a time, read from its Blob.
        const bytes = new Uint8Array(await image.result.blob.arrayBuffer());
        for (const file of image.result.files) {
          if (performance.now() - since > 25) {
            await turn();
            since = performance.now();
          }
          if (token !== zipToken) throw new Error("stopped");
          const path = folders[i] ? `${folders[i]}/${file.path}` : file.path;
          // Each folder above the file, once, before it.
          const steps = path.split("/").slice(0, -1);
          for (let depth = 1; depth <= steps.length; depth++) {
            const folder = steps.slice(0, depth).join("/");
            if (made.has(folder)) continue;
            made.add(folder);
            yield { name: `${folder}/`, lastModified: now, mode: 0o755 };
          }
          const input = bytes.subarray(file.offset, file.offset + file.size);
          yield { name: path, lastModified: now, input, mode: 0o644 };
          done++;
          if (done % 1000 === 0) {
            statusElement.textContent = `Making the zip: ${done.toLocaleString("en")} of ${count(total, "file", "files")}…`;
          }
        }
      }
    }
    // The zip's pieces gathered here, made a Blob every 2 MiB (or 1,000
    // pieces) and one Blob of those at the end: far faster in Chromium than
    // a Blob built from the stream piece by piece, and the pieces are never
    // held twice for long. (A Blob of 16 MiB of small files' pieces took
    // over 200 ms, a task long enough for a click to wait on.)
    const reader = streamZip(entries()).getReader();
    const parts = [];
    let pieces = [];
    let held = 0;
    for (;;) {
      const { done: end, value } = await reader.read();
      if (end) break;
      if (performance.now() - since > 25) {
        await turn();
        since = performance.now();
      }
      pieces.push(value);
      held += value.length;
      if (held >= 2 * 1024 * 1024 || pieces.length >= 1000) {
        parts.push(new Blob(pieces));
        pieces = [];
        held = 0;
      }
    }
    parts.push(new Blob(pieces));
    if (token !== zipToken) return;
    const zip = new Blob(parts, { type: "application/zip" });
    statusElement.textContent = `${name} is ready (${count(zip.size, "byte", "bytes")}).`;
    download(name, zip);
  } catch (error) {
    if (token !== zipToken) return;
    statusElement.textContent = `The zip could not be made: ${error.message ?? error}`;
  } finally {
    if (token === zipToken) {
      zipping = null;
      control.removeAttribute("aria-disabled");
      cancelButton.hidden = document.body.dataset.state !== "working";
    }
  }
}

// Ends the zip being made, if any, and says so (and why, when it is not
// the user's Cancel).
function stopZip(message = "The zip was stopped.") {
  if (!zipping) return;
  zipToken++;
  zipping.control.removeAttribute("aria-disabled");
  zipping.statusElement.textContent = message;
  zipping = null;
  cancelButton.hidden = document.body.dataset.state !== "working";
}

function zipEntry(image) {
  return { slot: images.indexOf(image), archive: image.archive, archiveId: image.archiveId, name: image.name };
}

downloadAll.addEventListener("click", () => {
  if (!shown) return;
  makeZip(`${stem(shown.image.name)}.zip`, [shown.image], downloadAll, zipStatus);
});
downloadEverything.addEventListener("click", () => {
  const { read } = readSoFar();
  if (read.length === 0) return;
  makeZip("d88ext-images.zip", read, downloadEverything, $("#everything-status"));
});

for (const [id, what] of [
  ["download-listing", "listing"],
  ["download-warnings", "warnings"],
  ["download-report", "report"],
]) {
  $(`#${id}`).addEventListener("click", () => {
    if (!shown) return;
    if (what === "report") {
      download(`${stem(shown.image.name)}.d88info.json`, new Blob([shown.result.reportJson], { type: "application/json" }));
    } else {
      download(`${stem(shown.image.name)}.${what}.txt`, new Blob([shown[what]], { type: "text/plain" }));
    }
  });
}

filterInput.addEventListener("input", () => {
  if (!shown) return;
  const wanted = filterInput.value.trim().toLowerCase();
  visibleRows = wanted
    ? shown.result.rows.filter((row) => row.name.toLowerCase().includes(wanted))
    : shown.result.rows;
  pageStart = 0;
  showRows();
});
// A page button that becomes disabled (the first page, the last) would
// drop the focus to the page's start: it goes to the other one.
previousPage.addEventListener("click", () => {
  pageStart = Math.max(0, pageStart - ROWS_PER_PAGE);
  showRows();
  if (previousPage.disabled && !nextPage.disabled) nextPage.focus();
});
nextPage.addEventListener("click", () => {
  pageStart += ROWS_PER_PAGE;
  showRows();
  if (nextPage.disabled && !previousPage.disabled) previousPage.focus();
});
preview.addEventListener("close", () => {
  preview.hidden = true;
  if (previewOpener && previewOpener.isConnected) previewOpener.focus();
  previewOpener = null;
});
$("#preview-close").addEventListener("click", () => {
  preview.close();
});
// Each library's licence, shown in the page when asked for: the page in one
// file carries the texts (self.d88Licences), the served page fetches them.
for (const details of document.querySelectorAll("details[data-licence]")) {
  details.addEventListener("toggle", async () => {
    const pre = details.querySelector("pre");
    if (!details.open || pre.textContent !== "") return;
    const name = details.dataset.licence;
    try {
      pre.textContent =
        self.d88Licences?.[name] ?? (await (await fetch(`vendor/${name}.LICENSE`)).text());
    } catch {
      pre.textContent = `The licence could not be loaded: see vendor/${name}.LICENSE beside the page.`;
    }
  });
}

// Salvage reads every image again, each file sector by sector.
salvageBox.addEventListener("change", () => {
  if (images.length > 0) startAll();
});
allDisks.addEventListener("change", () => {
  // The image shown last: a second choice may come while it is read again.
  const image = images[selected];
  if (!image || !image.diskCount || allDisks.value === "") return;
  image.layouts = new Array(image.diskCount).fill(Number(allDisks.value));
  rerun(selected);
});
cancelButton.addEventListener("click", () => {
  stopZip();
  if (listingArchive !== null) {
    // An archive is being listed: nothing has been read yet. The worker
    // goes with the listing; open() waits for an answer that never comes.
    const path = listingArchive;
    listingArchive = null;
    stopWorker();
    images = [];
    renderImages();
    setState("error", `${path}: stopped; nothing was read. Choose the files again to read them.`);
    return;
  }
  if (running === null) return;
  // The worker goes; the images read so far keep their files (they are the
  // page's), the others are not read.
  stopWorker();
  for (const image of images) {
    if (!image.result) image.result = { ok: false, message: "not read: stopped." };
  }
  const { read, files } = readSoFar();
  renderImages();
  showSelected();
  if (read.length === 0) {
    const name = images.length === 1 ? `${images[0].name}: ` : "";
    setState("error", `${name}stopped; nothing was read. Choose the files again to read them.`);
  } else {
    setState(
      "done",
      `Stopped: ${read.length.toLocaleString("en")} of ${count(imageCount(), "image", "images")} read, ${count(files, "file", "files")} to download.`,
    );
  }
});
// The worker gets an image in one piece of memory: above this it is refused
// before it is read.
const MAX_IMAGE_BYTES = 2 ** 31;

// Whether each name is an image's ("image"), an archive's ("archive") or
// neither (""), as d88ext takes them: the worker asks the programs' code,
// which holds the rule. Null when the worker could not answer (it says why).
function nameKinds(names) {
  if (names.length === 0) return Promise.resolve([]);
  return new Promise((resolve) => {
    ask({ type: "kinds", names }, (reply) => {
      pending.delete(reply.id);
      if (reply.type === "kinds") {
        resolve(reply.kinds);
      } else {
        setState("error", reply.message);
        resolve(null);
      }
    });
  });
}

// Something not read, in the list: `kind` is what d88ext counts it as, an
// "image" or an "archive" not read, or a "note" (a member that is no image,
// told of and not counted).
function problem(name, message, kind, archive = null, archiveId = null) {
  return { name, kind, file: null, archive, archiveId, layouts: [], problem: true, result: { ok: false, message } };
}

// The images of an archive, in its order, as d88ext lists them (the
// worker reads the archive with the programs' code, where it lies): each
// image read from its member when its turn comes; those d88ext refuses, and
// the other members it speaks of, said in its words. Never on this thread:
// the page goes on answering while a large archive is listed.
function archiveImages(file, path, archiveId) {
  return new Promise((resolve) => {
    ask({ type: "archive", file }, (reply) => {
      pending.delete(reply.id);
      if (reply.type !== "archive" || !reply.ok) {
        resolve([problem(path, `cannot be read: ${reply.message}`, "archive")]);
        return;
      }
      const found = reply.images.map((image) =>
        image.refused
          ? problem(`${path}/${image.name}`, image.refused, "image", path, archiveId)
          : {
              name: `${path}/${image.name}`,
              file: null,
              member: { archive: file, position: image.position },
              archive: path,
              archiveId,
              layouts: [],
              result: null,
            },
      );
      const notes = reply.notes.map((note) =>
        problem(`${path}/${note.name}`, note.text, "note", path, archiveId),
      );
      const end = reply.error ? [problem(path, `cannot be read: ${reply.error}`, "archive")] : [];
      resolve([...found, ...notes, ...end]);
    });
  });
}

// d88ext's order of a folder's paths: by their UTF-8 bytes, which is the
// order of their code points. JavaScript's < compares UTF-16 units, which
// puts a character past U+FFFF (𠮷, a surrogate pair) before ｹ (U+FF79).
function byUtf8(a, b) {
  const x = new TextEncoder().encode(a);
  const y = new TextEncoder().encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    if (x[i] !== y[i]) return x[i] - y[i];
  }
  return x.length - y.length;
}

// The images of the files given: a file given alone is an image whatever
// its name, except an archive; of a folder's files, those named as images
// and the zips, in the order of their paths.
async function open(items, fromFolder) {
  // A zip being made ends; a worker at rest is kept (its WebAssembly is
  // ready), one at work (reading an image, listing an archive) is replaced.
  stopZip("The zip was stopped: other files were chosen.");
  if (running !== null || listingArchive !== null || !worker) {
    listingArchive = null;
    stopWorker();
  } else {
    runToken++;
    pending.clear();
  }
  results.hidden = true;
  shown = null;
  images = [];
  selected = 0;
  renderImages();
  const token = ++runToken;
  const itemKinds = await nameKinds(items.map((item) => item.file.name));
  if (token !== runToken || itemKinds === null) return;
  const kindOf = new Map(items.map((item, i) => [item, itemKinds[i]]));
  const list = fromFolder
    ? items
        .filter((item) => kindOf.get(item) !== "")
        .sort((a, b) => byUtf8(a.path, b.path))
    : items;
  if (list.length === 0) {
    setState("error", "No image was found there: the page reads .d88 files and archives of them.");
    return;
  }
  setState("working", "Looking at the files…");
  const found = [];
  // Each zip by which file it is, not by its name: two pack.zip from two
  // folders get two folders, as d88ext gives them.
  let archives = 0;
  for (const item of list) {
    const { file, path } = item;
    const archive = kindOf.get(item) === "archive";
    if (archive && file.size > MAX_IMAGE_BYTES) {
      found.push(
        problem(
          path,
          `an archive larger than 2 GiB (${file.size.toLocaleString("en")} bytes); the page opens archives up to 2 GiB. d88ext has no such limit.`,
          "archive",
        ),
      );
    } else if (archive) {
      listingArchive = path;
      const listed = await archiveImages(file, path, ++archives);
      if (token !== runToken) return;
      listingArchive = null;
      found.push(...listed);
    } else if (file.size > MAX_IMAGE_BYTES) {
      found.push(
        problem(
          path,
          `larger than 2 GiB (${file.size.toLocaleString("en")} bytes); the page reads images up to 2 GiB. The command-line programs have no such limit.`,
          "image",
        ),
      );
    } else {
      // The worker reads the file itself: the page never holds or copies
      // it. Every disk is read as d88info finds, until the user says
      // otherwise.
      found.push({ name: path, file, archive: null, layouts: [], result: null });
    }
  }
  if (token !== runToken) return;
  images = found;
  if (images.length === 0) {
    setState("error", "No image was found in the archives: the page reads .d88 files and archives of them.");
    return;
  }
  renderImages();
  runNext();
}

imageInput.addEventListener("change", () => {
  const items = Array.from(imageInput.files, (file) => ({ file, path: file.name }));
  if (items.length > 0) open(items, false);
  // Emptied, so that choosing the same file again is a change too.
  imageInput.value = "";
});
folderInput.addEventListener("change", () => {
  const items = Array.from(folderInput.files, (file) => ({
    file,
    path: file.webkitRelativePath || file.name,
  }));
  if (items.length > 0) open(items, true);
  folderInput.value = "";
});

// The files of a dropped folder, with their paths below it.
async function entryFiles(entry, into) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    into.push({ file, path: entry.fullPath.replace(/^\//, "") });
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const inner of batch) await entryFiles(inner, into);
  }
}

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
  if (event.target === document.documentElement || event.relatedTarget === null) {
    document.body.classList.remove("dragging");
  }
});
document.addEventListener("drop", async (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  // The choosers must not go on showing an earlier file's name.
  imageInput.value = "";
  folderInput.value = "";
  const entries = Array.from(event.dataTransfer.items ?? [], (item) => item.webkitGetAsEntry?.()).filter(Boolean);
  if (entries.some((entry) => entry.isDirectory)) {
    const items = [];
    for (const entry of entries) await entryFiles(entry, items);
    open(items, true);
    return;
  }
  const items = Array.from(event.dataTransfer.files, (file) => ({ file, path: file.name }));
  if (items.length > 0) open(items, false);
});

// The page's scripts have loaded: the note that says what to do when they
// cannot is no longer needed.
document.body.classList.add("ready");
document.documentElement.classList.remove("not-started");

// Files chosen while the scripts were still loading are read now.
for (const input of [imageInput, folderInput]) {
  if (input.files && input.files.length > 0) input.dispatchEvent(new Event("change"));
}

// The worker starts at once, so that its WebAssembly is ready when the
// first image comes.
startWorker();

// After the first visit the page works offline: its service worker keeps
// its files. (d88ext.html, opened from disk, needs none.)
if ("serviceWorker" in navigator && !self.d88WorkerSource && location.protocol !== "file:") {
  navigator.serviceWorker.register("./sw.js").catch(() => {
    // Without it the page works as before, online.
  });
}
