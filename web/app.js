// The page: takes an image from the file chooser or a drop, has the worker
// run the programs' code on it, and shows what they print and write. The
// worker keeps the files; the page asks it for one file's bytes, or for the
// zip of them all, when the user wants them.

const $ = (selector) => document.querySelector(selector);
const imageInput = $("#image");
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
const preview = $("#preview");

// A run that takes longer than this is stopped: the worker is replaced and
// the page says so. The programs' own bounds make this far more than any
// image needs. `?limit=MS` sets another (for tests).
const TIME_LIMIT_MS = Number(new URLSearchParams(location.search).get("limit")) || 120000;
// Rows of the files table shown at once: a large image has 14,848.
const ROWS_PER_PAGE = 200;

let worker = null;
// Each request's number: only the latest may ever change the page.
let latestRun = 0;
let runTimer = null;
let current = null; // { name, file, layouts }: the image being shown
let shown = null; // the result on the page
let visibleRows = [];
let pageStart = 0;
const pending = new Map(); // request id -> what to do with the worker's answer

function setState(state, message) {
  document.body.dataset.state = state;
  if (message !== undefined) statusLine.textContent = message;
  cancelButton.hidden = state !== "working";
}

const shiftJis = new TextDecoder("shift_jis");
const count = (n, one, many) => `${n.toLocaleString("en")} ${n === 1 ? one : many}`;

// Program output as text to look at: Shift_JIS, with control bytes as "?",
// as the programs show names on a terminal (the downloaded files keep the
// bytes).
function shownText(bytes) {
  // eslint-disable-next-line no-control-regex
  return shiftJis.decode(bytes).replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, "?");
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

function stem() {
  return current.name.replace(/\.[^.]*$/, "") || "image";
}

function startWorker() {
  worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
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
    const what = current ? `${current.name}: ` : "";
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
  if (worker) worker.terminate();
  worker = null;
  pending.clear();
}

function ask(message, handler) {
  if (!worker) startWorker();
  const id = ++latestRun;
  pending.set(id, handler);
  worker.postMessage({ id, ...message });
  return id;
}

function run() {
  if (!current) return;
  stopWorker();
  // The previous image's table and zip are not live while another is read.
  results.hidden = true;
  shown = null;
  const image = current;
  setState("working", `Reading ${image.name}…`);
  const id = ask({ type: "run", file: image.file, name: image.name, layouts: image.layouts }, (reply) => {
    if (id !== latestRun) return;
    if (reply.type === "progress") {
      setState("working", reply.text);
      return;
    }
    clearTimeout(runTimer);
    runTimer = null;
    pending.delete(id);
    show(image, reply);
  });
  runTimer = setTimeout(() => {
    if (id !== latestRun) return;
    stopWorker();
    setState("error", `${image.name}: the work took too long and was stopped.`);
  }, TIME_LIMIT_MS);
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
    for (const text of [String(disk.index), disk.name, fits]) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.append(td);
    }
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
      run();
    });
    td.append(select);
    tr.append(td);
    body.append(tr);
  }
  allDisks.value = "";
  $("#all-disks-line").hidden = result.disks.length < 2;
}

function statusMeaning(status) {
  return {
    0: "every file with data was written",
    1: "the image could not be opened",
    2: "something with data could not be written",
  }[status] ?? "";
}

function show(image, result) {
  if (!result.ok) {
    results.hidden = true;
    setState("error", `${image.name}: ${result.message}`);
    return;
  }
  shown = { image, result };
  image.disks = result.disks.length;
  showDisks(image, result);

  const listing = joinBytes(result.disks.map((d) => d.listing));
  const warnings = joinBytes(result.disks.map((d) => d.warnings));
  shown.listing = listing;
  shown.warnings = warnings;
  $("#listing").textContent = shownText(listing);
  $("#warnings").textContent = shownText(warnings);
  $("#report").textContent = result.report;
  // Long outputs start folded, so that the page need not lay them out.
  for (const [id, text] of [["listing", listing], ["warnings", warnings]]) {
    $(`#${id}`).closest("details").open = text.length < 64 * 1024;
  }
  $("#report").closest("details").open = result.report.length < 64 * 1024;
  $("#exit-status").textContent = `As d88ext.exe: exit status ${result.status}: ${statusMeaning(result.status)}.`;
  $("#hash-note").hidden = result.hashing;

  filterInput.value = "";
  visibleRows = result.rows;
  pageStart = 0;
  showRows();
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

  results.hidden = false;
  const disks = result.disks.length;
  // d88info decides whether this is a D88 image at all; what it found
  // follows below all the same.
  if (result.verdict.looksLikeD88 === false) {
    setState("done", `${image.name}: not a D88 image: ${result.verdict.reason}.`);
    return;
  }
  // d88ext's summary line for the image.
  const kinds = result.disks.map((d) => LAYOUT_NAMES[d.layout]).join(", ");
  setState(
    "done",
    `${image.name}: ${count(disks, "disk", "disks")} (${kinds}), ${count(
      result.walk.filesWritten,
      "file written",
      "files written",
    )}, ${count(result.walk.warnings, "warning", "warnings")}`,
  );
}

function cell(text, className) {
  const td = document.createElement("td");
  td.textContent = text;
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
    tr.append(
      cell(String(row.disk)),
      cell(row.name, "name"),
      cell(row.size === null ? "" : `${row.size.toLocaleString("en")} bytes`, "size"),
      cell(row.outcome, `outcome-${row.kind}`),
      cell(file ? file.crc32 : "", "hash"),
      cell(file ? file.sha1 ?? "—" : "", "hash"),
    );
    const action = document.createElement("td");
    if (file) {
      action.append(
        button("Download", `Download ${file.name}`, () =>
          fetchFile(row.file, (data) =>
            download(file.name, new Blob([data], { type: "application/octet-stream" })),
          ),
        ),
        button("Look inside", `Look inside ${file.name}`, () =>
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

function fetchFile(index, then) {
  ask({ type: "file", index }, (reply) => {
    pending.delete(reply.id);
    then(reply.data);
  });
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
  preview.hidden = false;
  preview.scrollIntoView({ block: "nearest" });
  $("#preview-close").focus();
}

downloadAll.addEventListener("click", () => {
  if (!shown) return;
  const name = `${stem()}.zip`;
  downloadAll.disabled = true;
  zipStatus.textContent = "Making the zip…";
  ask({ type: "zip" }, (reply) => {
    if (reply.type === "zip-progress") {
      zipStatus.textContent = `Making the zip: ${reply.done.toLocaleString("en")} of ${count(
        reply.total,
        "file",
        "files",
      )}…`;
    } else if (reply.type === "zip") {
      pending.delete(reply.id);
      downloadAll.disabled = false;
      zipStatus.textContent = `${name} is ready (${count(reply.blob.size, "byte", "bytes")}).`;
      download(name, reply.blob);
    } else {
      downloadAll.disabled = false;
      zipStatus.textContent = `The zip could not be made: ${reply.message}`;
    }
  });
});

for (const [id, what] of [
  ["download-listing", "listing"],
  ["download-warnings", "warnings"],
  ["download-report", "report"],
]) {
  $(`#${id}`).addEventListener("click", () => {
    if (!shown) return;
    if (what === "report") {
      download(`${stem()}.d88info.json`, new Blob([shown.result.reportJson], { type: "application/json" }));
    } else {
      download(`${stem()}.${what}.txt`, new Blob([shown[what]], { type: "text/plain" }));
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
previousPage.addEventListener("click", () => {
  pageStart = Math.max(0, pageStart - ROWS_PER_PAGE);
  showRows();
});
nextPage.addEventListener("click", () => {
  pageStart += ROWS_PER_PAGE;
  showRows();
});
$("#preview-close").addEventListener("click", () => {
  preview.hidden = true;
});
allDisks.addEventListener("change", () => {
  if (!current || !current.disks || allDisks.value === "") return;
  current.layouts = new Array(current.disks).fill(Number(allDisks.value));
  run();
});
cancelButton.addEventListener("click", () => {
  if (!current) return;
  stopWorker();
  results.hidden = true;
  setState("error", `${current.name}: stopped; nothing was read.`);
});

// The worker gets the image in one piece of memory: above this it is refused
// before it is read.
const MAX_IMAGE_BYTES = 2 ** 31;

function open(file) {
  stopWorker();
  results.hidden = true;
  if (file.size > MAX_IMAGE_BYTES) {
    current = null;
    setState(
      "error",
      `${file.name}: larger than 2 GiB (${file.size.toLocaleString("en")} bytes); the page reads images up to 2 GiB. The command-line programs have no such limit.`,
    );
    return;
  }
  // The worker reads the file itself: the page never holds or copies it.
  // Every disk is read as d88info finds, until the user says otherwise.
  current = { name: file.name, file, layouts: [] };
  run();
}

imageInput.addEventListener("change", () => {
  if (imageInput.files.length > 0) open(imageInput.files[0]);
  // Emptied, so that choosing the same file again is a change too.
  imageInput.value = "";
});

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
  if (event.target === document.documentElement || event.relatedTarget === null) {
    document.body.classList.remove("dragging");
  }
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  const file = event.dataTransfer.files[0];
  if (file) {
    // The chooser must not go on showing an earlier file's name.
    imageInput.value = "";
    open(file);
  }
});

// The page's scripts have loaded: the note that says what to do when they
// cannot is no longer needed.
document.body.classList.add("ready");
