#!/usr/bin/env python3
"""The web page in a real browser (headless Chromium, driven by Selenium).

The page is served on 127.0.0.1 by a server this test starts and stops. For
each image the page's listing, warnings and zip of files are compared with
what the native programs print and write for the same image, byte for byte.
Screenshots at desktop and phone width are saved for a person to look at.

The page does what d88ext.exe does on Windows: it is compared with the native
d88ext (-v) for its listing, warnings and files, and its zip is extracted
with unzip and bsdtar and checked against the Windows name rules (the
native windows_names helper, built from the programs' own code).

Usage: page_test.py PAGE_DIR NATIVE_BUILD_DIR HOSTILE_IMAGE SCREENSHOT_DIR
"""
import base64
import functools
import hashlib
import json
import re
import shutil
import stat
import struct
import zlib
import http.server
import os
import pty
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGE, NATIVE, HOSTILE, SHOTS = (os.path.abspath(a) for a in sys.argv[1:5])
SAMPLE8 = os.path.join(SOURCE, "samples", "sample8.d88")
SAMPLE6 = os.path.join(SOURCE, "samples", "sample6.d88")


def native_batch(image, layout="auto", salvage=False):
    """What the native `d88ext -v` (with --salvage when asked) prints and writes
    for the image, named by its base name as the page names it: (status, out,
    err, {relative path bytes: data})."""
    with tempfile.TemporaryDirectory() as work:
        name = os.path.basename(image)
        with open(image, "rb") as source, open(os.path.join(work, name), "wb") as copy:
            copy.write(source.read())
        # Standard output a terminal (a pseudo-terminal in raw mode), as the
        # page shows the listing: control bytes in names as "?".
        main, side = pty.openpty()
        tty.setraw(side)
        done = subprocess.Popen([os.path.join(NATIVE, "d88ext"), "-v", "--layout", layout,
                                 *(["--salvage"] if salvage else []), "-o", "out", name],
                                cwd=work, stdout=side, stderr=subprocess.PIPE)
        os.close(side)
        out = b""
        while True:
            try:
                chunk = os.read(main, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(main)
        err = done.stderr.read()
        done.wait()
        folder = os.path.join(os.fsencode(work), b"out", os.fsencode(name.rsplit(".", 1)[0]))
        return done.returncode, out, err, tree(folder)


def tree(folder):
    """Every file under the folder: {path relative to it, as bytes: data}."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def windows_names(names):
    """The file names the Windows rules make of entry names (bytes; None: refused)."""
    done = subprocess.run([os.path.join(NATIVE, "tests", "windows_names")],
                          input=b"".join(n.hex().encode() + b"\n" for n in names),
                          capture_output=True, check=True)
    return [None if line == b"-" else bytes.fromhex(line.decode())
            for line in done.stdout.splitlines()]


def sample_with_names(names):
    """sample8 with disk 0's directory made of entries with these names, each
    pointing at one of the first three entries' files in turn."""
    with open(SAMPLE8, "rb") as f:
        image = bytearray(f.read())
    # Disk 0's directory starts at sector 2 of slot 0; entry 0 at byte 1.
    position = int.from_bytes(image[0x20:0x24], "little")
    while image[position + 2] != 2:
        position += 16 + int.from_bytes(image[position + 14:position + 16], "little")
    first = position + 16 + 1
    targets = [bytes(image[first + 11 * i + 8:first + 11 * i + 11]) for i in (0, 2, 3)]
    for i, name in enumerate(names):
        entry = first + 11 * i
        image[entry:entry + 11] = name.ljust(8, b" ") + targets[i % 3]
    image[first + 11 * len(names):first + 11 * len(names) + 11] = b"\xff" * 11
    return bytes(image)


def lzh_level0(members):
    """An LHA archive of stored (-lh0-) members with level 0 headers, as DOS
    tools write them: each name as its bytes. Header: its size after the
    first two bytes, their checksum, "-lh0-", packed and original sizes, DOS
    time, attribute, level 0, the name's length and bytes, the data's CRC-16
    (ARC: polynomial 0xA001, reflected, from 0)."""
    def crc16(data):
        crc = 0
        for byte in data:
            crc ^= byte
            for _ in range(8):
                crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        return crc
    out = b""
    for name, data in members:
        h = (b"-lh0-" + struct.pack("<IIIBBB", len(data), len(data), 0x5A210000, 0x20, 0, len(name))
             + name + struct.pack("<H", crc16(data)))
        out += bytes([len(h), sum(h) & 0xFF]) + h + data
    return out + b"\0"


def dos_zip(path, members):
    """A zip as a DOS tool writes it: names as their code page 932 bytes, no
    UTF-8 flag, made on MS-DOS."""
    with zipfile.ZipFile(path, "w") as z:
        for i, (name, data) in enumerate(members):
            info = zipfile.ZipInfo(f"_{i:0{len(name) - 1}d}"[:len(name)])
            info.create_system = 0
            z.writestr(info, data)
    with open(path, "rb") as f:
        raw = f.read()
    for i, (name, _) in enumerate(members):
        raw = raw.replace(f"_{i:0{len(name) - 1}d}"[:len(name)].encode(), name)
    with open(path, "wb") as f:
        f.write(raw)


def native_accounting(folder, names):
    """What the native d88ext says of each image and member it meets, given
    these files (in `folder`): each image's summary line, or for what it
    does not read, the reason its warning gives, one line each, sorted."""
    with tempfile.TemporaryDirectory() as out:
        done = subprocess.run([os.path.join(NATIVE, "d88ext"), "-j", "1", "-o", out, "--", *names],
                              cwd=folder, capture_output=True)
    lines = set()
    reasons = {}
    read = {re.sub(r" -> .*", "", line.partition(": ")[0])
            for line in done.stdout.decode().splitlines() if not line.endswith(": not read")}
    for line in done.stderr.decode().splitlines():
        if line.startswith("d88ext: ") and ": " in line[8:]:
            name, reason = line[8:].split(": ", 1)
            # Not an image's warnings: what is not read, or passed over.
            if (name in names or "/" in name) and name not in read:
                reasons.setdefault(name, reason)
    for line in done.stdout.decode().splitlines():
        name, _, rest = line.partition(": ")
        if rest == "not read":
            lines.add(f"{name}: {reasons.pop(name)}")
        elif rest and not line.startswith("d88ext"):
            # The page makes no folder per image: the summary line without
            # the folder a second image of one name gets.
            lines.add(re.sub(r" -> [^:]*:", ":", line))
    # What is said of members that are no image (archives inside, links),
    # and of archives that cannot be read.
    lines.update(f"{name}: {reason}" for name, reason in reasons.items())
    return sorted(lines)


def native_last_line(folder, names):
    """The native d88ext's last line for these files, which counts what it
    could not do, without the program's name ("" when nothing was lost:
    status 0; status 1 when nothing could be read, 2 when some could not)."""
    with tempfile.TemporaryDirectory() as out:
        done = subprocess.run([os.path.join(NATIVE, "d88ext"), "-j", "1", "-o", out, "--", *names],
                              cwd=folder, capture_output=True)
    last = done.stderr.decode().splitlines()[-1:]
    return last[0].removeprefix("d88ext: ") if last and done.returncode != 0 else ""


def files_to_download(test):
    """The count of files the page's Download all offers, as its button says it."""
    return re.search(r"Download all ([\d,]+ files?) of", test.text("download-everything")).group(1)


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript",
                      ".webmanifest": "application/manifest+json"}

    def log_message(self, *args):
        pass


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        handler = functools.partial(Quiet, directory=PAGE)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}/index.html"
        cls.downloads = tempfile.mkdtemp(prefix="d88page-")
        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1280,1000",
                     f"--user-data-dir={tempfile.mkdtemp(prefix='d88chrome-')}"]:
            options.add_argument(flag)
        options.add_experimental_option("prefs", {
            "download.default_directory": cls.downloads,
            "download.prompt_for_download": False,
        })
        cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                   {"behavior": "allow", "downloadPath": cls.downloads})
        cls.driver.get(cls.url)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()

    def state(self):
        return self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-state")

    def wait_done(self, timeout=60):
        WebDriverWait(self.driver, timeout).until(lambda d: self.state() in ("done", "error"))
        return self.state()

    def open_image(self, path):
        """Gives the page an image and waits for it."""
        self.driver.execute_script("document.body.dataset.state = 'idle'")
        self.driver.find_element(By.ID, "image").send_keys(path)
        return self.wait_done()

    def choose(self, select, value):
        """Picks another layout (a disk's select, or all disks') and waits."""
        self.driver.execute_script("document.body.dataset.state = 'idle'")
        Select(select).select_by_value(value)
        return self.wait_done()

    def text(self, element_id):
        # textContent: exactly what the page put there, white space included.
        return self.driver.execute_script(
            f"return document.getElementById('{element_id}').textContent")

    def table(self, element_id):
        """The rows of a table's body, as lists of the cells' text."""
        return self.driver.execute_script(
            f"return [...document.querySelectorAll('#{element_id} tbody tr')]"
            ".map(r => [...r.cells].map(c => c.textContent))")

    def listed(self, paths, timeout):
        """Gives the page these files at once; the image list's lines, sorted."""
        self.driver.execute_script("document.body.dataset.state = 'idle'")
        self.driver.find_element(By.ID, "image").send_keys("\n".join(paths))
        self.wait_done(timeout)
        return sorted(row[1] for row in self.table("image-list"))

    def clear_downloads(self):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))

    def downloaded(self, suffix):
        deadline = time.time() + 60
        while time.time() < deadline:
            done = [n for n in os.listdir(self.downloads) if n.endswith(suffix)]
            if done:
                return os.path.join(self.downloads, done[0])
            time.sleep(0.1)
        self.fail(f"nothing ending in {suffix} was downloaded")

    def zip_path(self):
        """Clicks #download-all and returns the downloaded zip's path."""
        self.clear_downloads()
        self.driver.find_element(By.ID, "download-all").click()
        return self.downloaded(".zip")

    def zip_files(self, folder):
        """The zip's files by path below the image's folder (str), read with
        Python's zipfile. Like d88ext, the zip holds a folder for the image,
        also when it is the only one."""
        files = {}
        with zipfile.ZipFile(self.zip_path()) as archive:
            for info in archive.infolist():
                # Every entry says it is UTF-8 (bit 11) and made on Unix with
                # an ordinary mode.
                self.assertTrue(info.flag_bits & 0x800, info.filename)
                self.assertEqual(info.create_system, 3, info.filename)
                self.assertTrue(info.filename.startswith(folder + "/"), info.filename)
                if not info.is_dir():
                    self.assertEqual(info.external_attr >> 16, 0o100644, info.filename)
                    files[info.filename[len(folder) + 1:]] = archive.read(info)
        return files

    def assert_same_as_native(self, image, layout="auto", with_zip=True, salvage=False):
        status, out, err, files = native_batch(image, layout, salvage)
        # The listing and then d88ext's summary line, which the page's status
        # line gives (with separators in numbers of 1,000 and more).
        summary = re.sub(r"(\d),(?=\d{3}\b)", r"\1", self.text("status"))
        # Control bytes in names show as "?", as on a terminal; C1 characters
        # (0x80 reads as U+0080) too.
        shown = re.sub(r"[\x80-\x9f]", "?", out.decode("cp932", errors="replace"))
        if " not a D88 image: " in summary:
            # d88info's verdict stands in place of the summary line.
            shown = shown[:shown.rstrip("\n").rfind("\n") + 1]
            summary = ""
        self.assertEqual(self.text("listing") + summary + ("\n" if summary else ""), shown)
        self.assertEqual(self.text("warnings"), err.decode("cp932", errors="replace"))
        self.assertIn(f"exit status {status}", self.text("exit-status"))
        if with_zip:
            folder = os.path.basename(image).rsplit(".", 1)[0]
            self.assertEqual(self.zip_files(folder),
                             {k.decode("cp932"): v for k, v in files.items()})
        return files

    def test_1_samples_match_the_programs(self):
        # Each sample: every disk read as d88info finds, and the listing,
        # warnings and files are the native d88ext's.
        for image, program in [(SAMPLE8, "d88ext8"), (SAMPLE6, "d88ext6")]:
            with self.subTest(image=image):
                self.assertEqual(self.open_image(image), "done")
                files = self.assert_same_as_native(image)
                self.assertTrue(files)
                for row in self.table("disks"):
                    self.assertEqual(row[2], "fits " + program)
                count = len(files)
                self.assertIn(f"Download all {count} {'file' if count == 1 else 'files'} (.zip)",
                              self.text("download-all"))
                self.assertIn("directory fits " + program, self.text("report"))
                # The CRC32 and SHA-1 of each file written, as zlib and
                # hashlib give them for the native program's files.
                hashes = {(row[4], row[5]) for row in self.table("files") if row[4]}
                self.assertEqual(hashes, {(f"{zlib.crc32(data):08x}", hashlib.sha1(data).hexdigest())
                                          for data in files.values()})
                # And as the native d88info gives them for each entry.
                report = json.loads(subprocess.run(
                    [os.path.join(NATIVE, "d88info"), "--json", "--hashes", "--dir",
                     "11" if program == "d88ext8" else "9", image],
                    capture_output=True, check=False).stdout)
                self.assertEqual(hashes, {(e["hashes"]["crc32"], e["hashes"]["sha1"])
                                          for disk in report["disks"]
                                          for e in disk["directory"]["entries"] if "hashes" in e})
        # The kana entry shows as kana in the table.
        self.assertIn("ｶﾞﾑ", self.text("files"))
        # All disks read the other way, as the native program does when told.
        self.assertEqual(self.choose(self.driver.find_element(By.CSS_SELECTOR, "#disks select"),
                                     "11"), "done")
        self.assert_same_as_native(SAMPLE6, layout="11")

    def test_14_salvage_recovers_every_readable_sector(self):
        # sample8's PART lacks its third sector; its fourth is there. With the
        # box ticked the page writes what d88ext --salvage writes, and says
        # where the zeros are.
        box = self.driver.find_element(By.ID, "salvage")
        try:
            self.driver.execute_script("document.body.dataset.state = 'idle'")
            box.click()
            self.assertEqual(self.open_image(SAMPLE8), "done")
            files = self.assert_same_as_native(SAMPLE8, salvage=True)
            part = [row for row in self.table("files") if row[1] == "PART"]
            self.assertEqual(len(part), 1)
            self.assertIn("salvaged: 1536 of 2048 bytes read; zeros at 1024-1535", part[0][3])
            # Its last sector is the image's, where plain reading gives zeros.
            self.assertEqual(native_batch(SAMPLE8)[3][b"disk1/PART"][1024:], bytes(1024))
            self.assertNotEqual(files[b"disk1/PART"][1536:], bytes(512))
        finally:
            if box.is_selected():
                self.driver.execute_script("document.body.dataset.state = 'idle'")
                box.click()
                self.wait_done()

    def test_15_what_was_lost_is_said(self):
        # An entry whose name cannot be a file: d88ext's last line among the
        # warnings (shown and downloaded), and status 2 explained by it.
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "lost.d88")
            with open(image, "wb") as f:
                f.write(sample_with_names([b"README", b".."]))
            self.assertEqual(self.open_image(image), "done")
            self.assert_same_as_native(image)
            self.assertTrue(self.text("warnings").endswith("d88ext: 1 file could not be written\n"))
            self.assertIn("exit status 2: 1 file could not be written", self.text("exit-status"))
            self.clear_downloads()
            self.driver.find_element(By.ID, "download-warnings").click()
            with open(self.downloaded(".warnings.txt"), "rb") as f:
                self.assertTrue(f.read().endswith(b"d88ext: 1 file could not be written\n"))
        # Two entries of one name on one disk: both kept, the later as
        # "SAME (2)", and said, as the native d88ext does.
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "same.d88")
            with open(image, "wb") as f:
                f.write(sample_with_names([b"SAME", b"SAME", b"OTHER"]))
            self.assertEqual(self.open_image(image), "done")
            files = self.assert_same_as_native(image)
            self.assertIn(b"disk0/SAME (2)", files)
            self.assertIn('"SAME": an earlier entry wrote "SAME"; written as "SAME (2)"',
                          self.text("warnings"))
        # Files of one name on two disks: each button says which disk.
        self.assertEqual(self.open_image(SAMPLE8), "done")
        labels = self.driver.execute_script(
            "return [...document.querySelectorAll('#files button')].map(b => b.getAttribute('aria-label'))")
        self.assertIn("Download DATA, disk 0", labels)
        self.assertIn("Download DATA, disk 1", labels)
        self.assertEqual(len(labels), len(set(labels)))

    def test_16_a_zip_of_more_than_65535_files(self):
        # Five copies of the 64-disk image: 74,240 files. The zip holds them
        # all (Zip64 records where the counts and offsets need them), each
        # named in UTF-8, made on Unix with an ordinary mode.
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for i in range(5):
                paths.append(os.path.join(folder, f"large{i}.d88"))
                if i == 0:
                    subprocess.run([os.path.join(NATIVE, "tests", "make_bench_image"), "large",
                                    paths[0]], check=True)
                else:
                    os.link(paths[0], paths[-1])
            self.driver.execute_script("document.body.dataset.state = 'idle'")
            self.driver.find_element(By.ID, "image").send_keys("\n".join(paths))
            self.assertEqual(self.wait_done(300), "done")
            self.assertIn("74,240 files to download", self.text("status"))
            self.clear_downloads()
            started = time.time()
            self.driver.find_element(By.ID, "download-everything").click()
            path = self.downloaded("d88ext-images.zip")
            seconds = time.time() - started
            print(f"five large images: zip of 74,240 files ({os.path.getsize(path):,} bytes)"
                  f" downloaded after {seconds:.2f} s")
            self.assertLess(seconds, 90)
            # More than 65,535 entries: the end record's count cannot hold
            # theirs, and only a Zip64 end record gives it. Info-ZIP's unzip
            # and 7-Zip test the whole zip (Python's reader ignores the
            # count).
            for command in (["unzip", "-tqq", path], ["7z", "t", "-bd", path]):
                with self.subTest(tool=command[0]):
                    done = subprocess.run(command, capture_output=True, check=False)
                    self.assertEqual(done.returncode, 0, done.stdout[-2000:] + done.stderr[-2000:])
            files = 0
            with zipfile.ZipFile(path) as archive:
                for info in archive.infolist():
                    self.assertTrue(info.flag_bits & 0x800, info.filename)
                    self.assertEqual(info.create_system, 3, info.filename)
                    mode = 0o040755 if info.is_dir() else 0o100644
                    self.assertEqual(info.external_attr >> 16, mode, info.filename)
                    files += not info.is_dir()
                self.assertEqual(files, 74240)
                # A sample of the files is the native program's.
                _, _, _, native = native_batch(paths[0])
                for name, data in list(native.items())[:50]:
                    self.assertEqual(archive.read("large4/" + name.decode("cp932")), data)
        self.driver.get(self.url)

    def test_18_zips_of_one_name_and_info_zip_names(self):
        # Two pack.zip from two folders: two folders in the zip, pack and
        # pack (2), as d88ext makes them. Their members are named as
        # Info-ZIP names them: UTF-8 without the flag, and a Unicode Path
        # field (0x7075) beside a name in another character set.
        with tempfile.TemporaryDirectory() as folder:
            with open(SAMPLE8, "rb") as f:
                eight = f.read()
            with open(SAMPLE6, "rb") as f:
                six = f.read()
            game = "ゲーム.d88".encode()
            placeholder = b"X" * (len(game) - 4) + b".d88"
            first = os.path.join(folder, "a", "pack.zip")
            os.mkdir(os.path.dirname(first))
            with zipfile.ZipFile(first, "w") as z:
                z.writestr(placeholder.decode(), eight)
            with open(first, "rb") as f:
                data = f.read()
            with open(first, "wb") as f:
                f.write(data.replace(placeholder, game))
            second = os.path.join(folder, "b", "pack.zip")
            os.mkdir(os.path.dirname(second))
            unicode = "表.d88".encode()
            header = b"_.d88"
            info = zipfile.ZipInfo(header.decode())
            info.extra = (struct.pack("<HHB", 0x7075, 5 + len(unicode), 1) +
                          struct.pack("<I", zlib.crc32(header)) + unicode)
            with zipfile.ZipFile(second, "w") as z:
                z.writestr(info, six)
            self.driver.execute_script("document.body.dataset.state = 'idle'")
            self.driver.find_element(By.ID, "image").send_keys("\n".join([first, second]))
            self.assertEqual(self.wait_done(), "done")
            rows = [row[1] for row in self.table("image-list")]
            self.assertTrue(rows[0].startswith("pack.zip/ゲーム.d88: 2 disks"), rows)
            self.assertTrue(rows[1].startswith("pack.zip/表.d88: 1 disk"), rows)
            self.clear_downloads()
            self.driver.find_element(By.ID, "download-everything").click()
            got = {}
            with zipfile.ZipFile(self.downloaded("d88ext-images.zip")) as z:
                for entry in z.infolist():
                    if not entry.is_dir():
                        got[entry.filename] = z.read(entry)
            with tempfile.TemporaryDirectory() as work:
                subprocess.run([os.path.join(NATIVE, "d88ext"), "-o", "out", first, second],
                               cwd=work, capture_output=True, check=False)
                native = tree(os.path.join(os.fsencode(work), b"out"))
            native = {"/".join(part.decode("utf-8") if i < 2 else part.decode("cp932")
                               for i, part in enumerate(k.split(b"/"))): v
                      for k, v in native.items()}
            self.assertEqual(sorted(got), sorted(native))
            self.assertEqual(got, native)
            self.assertIn("pack/ゲーム/disk0/README", got)
            self.assertTrue(any(k.startswith("pack (2)/表/") for k in got), sorted(got))

    def test_19_keyboard(self):
        # Arrow keys on a disk's "Read with": the image is read again and the
        # focus stays on that control; "All disks" tells the state.
        driver = self.driver
        self.assertEqual(self.open_image(SAMPLE8), "done")
        select = driver.find_element(By.CSS_SELECTOR, "#disks select[aria-label='Read disk 0 with']")
        select.click()
        select.send_keys(Keys.ESCAPE)
        driver.execute_script("document.body.dataset.state = 'idle'")
        select.send_keys(Keys.ARROW_DOWN)
        self.assertEqual(self.wait_done(), "done")
        label = driver.execute_script("return document.activeElement.getAttribute('aria-label')")
        self.assertEqual(label, "Read disk 0 with")
        self.assertEqual(Select(driver.find_element(By.ID, "all-disks")).first_selected_option
                         .get_attribute("value"), "")
        self.assertEqual(self.choose(driver.find_element(By.ID, "all-disks"), "9"), "done")
        self.assertEqual(driver.execute_script("return document.activeElement.id"), "all-disks")
        self.assertEqual(Select(driver.find_element(By.ID, "all-disks")).first_selected_option
                         .get_attribute("value"), "9")
        # "Look inside" opens a dialog where the user is; Escape closes it and
        # the focus goes back to the button.
        self.assertEqual(self.choose(driver.find_element(By.ID, "all-disks"), "11"), "done")
        button = driver.find_element(By.CSS_SELECTOR, "#files button[aria-label='Look inside README, disk 0']")
        button.click()
        WebDriverWait(driver, 10).until(lambda d: d.execute_script(
            "return document.getElementById('preview').open"))
        self.assertEqual(driver.execute_script("return document.activeElement.id"), "preview-close")
        driver.find_element(By.ID, "preview-close").send_keys(Keys.ESCAPE)
        WebDriverWait(driver, 10).until(lambda d: not d.execute_script(
            "return document.getElementById('preview').open"))
        self.assertEqual(driver.execute_script(
            "return document.activeElement.getAttribute('aria-label')"), "Look inside README, disk 0")

    def test_20_cancel_keeps_what_was_read_and_ends_a_zip(self):
        driver = self.driver
        with tempfile.TemporaryDirectory() as folder:
            large = os.path.join(folder, "large.d88")
            subprocess.run([os.path.join(NATIVE, "tests", "make_bench_image"), "large", large],
                           check=True)
            small = []
            for i in range(3):
                small.append(os.path.join(folder, f"small{i}.d88"))
                shutil.copy(SAMPLE8, small[-1])
            # Three small images, then a large one: Cancel while the large
            # one is read keeps the three (listed, shown, in the zip), and
            # every row is named, also while it waits.
            driver.execute_script("document.body.dataset.state = 'idle'")
            driver.find_element(By.ID, "image").send_keys("\n".join(small + [large]))
            WebDriverWait(driver, 60).until(
                lambda d: "large.d88: being read" in self.text("image-list"))
            rows = [row[1] for row in self.table("image-list")]
            self.assertTrue(all(rows[i].startswith(f"small{i}.d88: 2 disks") for i in range(3)), rows)
            driver.find_element(By.ID, "cancel").click()
            self.assertEqual(self.state(), "done")
            self.assertIn("Stopped: 3 of 4 images read, 18 files to download", self.text("status"))
            rows = [row[1] for row in self.table("image-list")]
            self.assertEqual(rows[3], "large.d88: not read: stopped.")
            self.clear_downloads()
            driver.find_element(By.ID, "download-everything").click()
            with zipfile.ZipFile(self.downloaded("d88ext-images.zip")) as z:
                names = {i.filename.split("/")[0] for i in z.infolist()}
            self.assertEqual(names, {"small0", "small1", "small2"})

            # A zip being made ends with Cancel, and when another file is
            # chosen, which it does not hold up.
            self.assertEqual(self.open_image(large), "done")
            self.clear_downloads()
            # (Both at once: the zip is made in little more than a second.)
            shown = driver.execute_script(
                "document.getElementById('download-all').click();"
                "const cancel = document.getElementById('cancel'); const shown = !cancel.hidden;"
                "cancel.click(); return shown;")
            self.assertTrue(shown)
            self.assertEqual(self.text("zip-status"), "The zip was stopped.")
            # (One script starts the zip and gives the new file: WebDriver's
            # own commands wait while the page makes a zip.)
            with open(SAMPLE8, "rb") as f:
                sample = base64.b64encode(f.read()).decode()
            driver.execute_script("document.body.dataset.state = 'idle'")
            started = time.time()
            driver.execute_script(
                "document.getElementById('download-all').click();"
                "const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
                "const files = new DataTransfer(); files.items.add(new File([bytes], 'sample8.d88'));"
                "const input = document.getElementById('image'); input.files = files.files;"
                "input.dispatchEvent(new Event('change'));", sample)
            self.assertEqual(self.wait_done(), "done")
            print(f"a small image read {time.time() - started:.2f} s after a zip was started")
            self.assertLess(time.time() - started, 3)
            self.assertIn("sample8.d88: 2 disks", self.text("status"))
            time.sleep(3)
            self.assertEqual([n for n in os.listdir(self.downloads) if n.endswith(".zip")], [])
        driver.get(self.url)

    def test_21_a_slow_connection_shows_no_failure(self):
        # 400 ms for every request: while the scripts load, the note that
        # the page has not started never shows; the page then works.
        driver = self.driver
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 400, "downloadThroughput": -1, "uploadThroughput": -1})
        script = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "window.noteSeen = false; const watch = setInterval(() => {"
            " const note = document.getElementById('not-started');"
            " if (note && getComputedStyle(note).display !== 'none') window.noteSeen = true;"
            " if (document.body && document.body.classList.contains('ready')) clearInterval(watch);"
            "}, 20);")})
        try:
            # A fresh page of another port: no service worker answers for it.
            with tempfile.TemporaryDirectory() as folder:
                shutil.copytree(PAGE, folder, dirs_exist_ok=True)
                os.remove(os.path.join(folder, "sw.js"))
                server = http.server.ThreadingHTTPServer(
                    ("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
                threading.Thread(target=server.serve_forever, daemon=True).start()
                try:
                    started = time.time()
                    driver.get(f"http://127.0.0.1:{server.server_address[1]}/index.html")
                    WebDriverWait(driver, 30).until(lambda d: d.execute_script(
                        "return document.body.classList.contains('ready')"))
                    print(f"slow connection: the page ran after {time.time() - started:.2f} s")
                    self.assertFalse(driver.execute_script("return window.noteSeen"))
                    self.assertFalse(driver.find_element(By.ID, "not-started").is_displayed())
                    self.assertEqual(self.open_image(SAMPLE8), "done")
                finally:
                    server.shutdown()
        finally:
            driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                   {"identifier": script["identifier"]})
            driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": False})
            driver.get(self.url)
            # The copy's missing service worker is this test's 404.
            driver.get_log("browser")

    def test_22_a_disk_as_a_file_of_its_own(self):
        # sample8's disk 0 lays flat whole: its raw image is d88conv's; disk
        # 1 lacks a sector, and its raw button says so instead; each disk as
        # .d88 is d88conv --split's file.
        self.assertEqual(self.open_image(SAMPLE8), "done")
        conv = os.path.join(NATIVE, "d88conv")
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([conv, "--split", "-o", folder, SAMPLE8], check=True, capture_output=True)
            flat = os.path.join(folder, "flat.img")
            subprocess.run([conv, "--disk", "0", SAMPLE8, flat], check=True, capture_output=True)
            # An HFE holds both disks (a missing sector is simply not on
            # the track).
            for disk in ("0", "1"):
                subprocess.run([conv, "--disk", disk, SAMPLE8, os.path.join(folder, f"{disk}.hfe")],
                               check=True, capture_output=True)
            expected = {"sample8-disk0.img": flat,
                        "sample8-disk0.d88": os.path.join(folder, "sample8-disk0.d88"),
                        "sample8-disk1.d88": os.path.join(folder, "sample8-disk1.d88"),
                        "sample8-disk0.hfe": os.path.join(folder, "0.hfe"),
                        "sample8-disk1.hfe": os.path.join(folder, "1.hfe")}
            labels = {"sample8-disk0.img": "Download disk 0 as raw .img",
                      "sample8-disk0.d88": "Download disk 0 as .d88",
                      "sample8-disk1.d88": "Download disk 1 as .d88",
                      "sample8-disk0.hfe": "Download disk 0 as .hfe",
                      "sample8-disk1.hfe": "Download disk 1 as .hfe"}
            for name, path in expected.items():
                self.clear_downloads()
                self.driver.find_element(
                    By.CSS_SELECTOR, f'#disks button[aria-label="{labels[name]}"]').click()
                with open(self.downloaded(name), "rb") as got, open(path, "rb") as want:
                    self.assertEqual(got.read(), want.read(), name)
        raw1 = self.driver.find_element(
            By.CSS_SELECTOR, '#disks button[aria-label="Download disk 1 as raw .img"]')
        self.assertFalse(raw1.is_enabled())
        self.assertEqual(self.text("why-not-flat-1"),
                         "A raw image cannot hold it whole: missing: 1 place: slot 3 (C1 H1) sector 6")
        self.assertEqual(raw1.get_attribute("aria-describedby"), "why-not-flat-1")

    def test_23_input_is_handled_during_a_zip_and_the_focus_stays(self):
        driver = self.driver
        with tempfile.TemporaryDirectory() as folder:
            paths = [os.path.join(folder, f"large{i}.d88") for i in range(2)]
            subprocess.run([os.path.join(NATIVE, "tests", "make_bench_image"), "large", paths[0]],
                           check=True)
            os.link(paths[0], paths[1])
            driver.execute_script("document.body.dataset.state = 'idle'")
            driver.find_element(By.ID, "image").send_keys("\n".join(paths))
            self.assertEqual(self.wait_done(300), "done")
            # A zip of 29,696 files: a 20 ms timer and a click during it run
            # within 200 ms (the browser's time of the click against the
            # handler's).
            driver.execute_script(
                "window.late = 0; let last = performance.now();"
                "window.ticks = setInterval(() => { const now = performance.now();"
                " window.late = Math.max(window.late, now - last - 20); last = now; }, 20);"
                "window.clickDelay = null;"
                "document.getElementById('cancel').addEventListener('click', (event) => {"
                " window.clickDelay = performance.now() - event.timeStamp; }, { capture: true });"
                "document.getElementById('download-everything').click();")
            time.sleep(0.8)
            self.assertTrue(self.text("everything-status").startswith("Making the zip"),
                            self.text("everything-status"))
            driver.find_element(By.ID, "cancel").click()
            WebDriverWait(driver, 5).until(
                lambda d: self.text("everything-status") == "The zip was stopped.")
            late, delay = driver.execute_script(
                "clearInterval(window.ticks); return [window.late, window.clickDelay]")
            print(f"during a zip: a 20 ms timer late by {late:.0f} ms at most,"
                  f" a click handled after {delay:.0f} ms")
            self.assertIsNotNone(delay)
            self.assertLess(delay, 200)
            self.assertLess(late, 200)

            # "Download all" used from the keyboard keeps the focus while its
            # zip is made and after.
            button = driver.find_element(By.ID, "download-all")
            driver.execute_script("arguments[0].focus()", button)
            self.clear_downloads()
            button.send_keys(Keys.ENTER)
            self.downloaded(".zip")
            self.assertIn("is ready", self.text("zip-status"))
            self.assertEqual(driver.execute_script("return document.activeElement.id"),
                             "download-all")
            # Salvage asked for during a zip: the zip ends and says why.
            driver.execute_script("document.body.dataset.state = 'idle';"
                                  "document.getElementById('download-all').click();"
                                  "document.getElementById('salvage').click();")
            self.assertEqual(self.text("zip-status"),
                             "The zip was stopped: the images are being read again.")
            self.assertEqual(self.wait_done(300), "done")

            # Enter on "Show": the focus stays on that image's button.
            show = driver.find_element(By.CSS_SELECTOR, "#image-list button[aria-label='Show large1.d88']")
            driver.execute_script("arguments[0].focus()", show)
            show.send_keys(Keys.ENTER)
            self.assertEqual(self.text("results-title"), "large1.d88")
            self.assertEqual(driver.execute_script(
                "return document.activeElement.getAttribute('aria-label')"), "Show large1.d88")
            # Next to the last page (232 entries of one disk: two pages):
            # the focus goes to Previous, and back to Next on the first.
            filter_input = driver.find_element(By.ID, "filter")
            filter_input.send_keys("F63_")
            self.assertEqual(self.text("page-line"), "Entries 1–200 of 232 entries (of 14,848).")
            driver.execute_script("document.getElementById('next-page').focus()")
            driver.switch_to.active_element.send_keys(Keys.ENTER)
            self.assertEqual(self.text("page-line"), "Entries 201–232 of 232 entries (of 14,848).")
            self.assertEqual(driver.execute_script("return document.activeElement.id"),
                             "previous-page")
            driver.switch_to.active_element.send_keys(Keys.ENTER)
            self.assertEqual(driver.execute_script("return document.activeElement.id"), "next-page")
        driver.get(self.url)

    def test_24_the_page_says_what_happened_in_its_words(self):
        driver = self.driver
        with tempfile.TemporaryDirectory() as folder:
            # One image (and a picture beside it): its files in its folder,
            # as d88ext writes them.
            picture = os.path.join(folder, "cover.png")
            with open(picture, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 100)
            driver.execute_script("document.body.dataset.state = 'idle'")
            driver.find_element(By.ID, "image").send_keys(SAMPLE8 + "\n" + picture)
            self.assertEqual(self.wait_done(), "done")
            self.clear_downloads()
            driver.find_element(By.ID, "download-everything").click()
            with zipfile.ZipFile(self.downloaded("d88ext-images.zip")) as z:
                names = [i.filename for i in z.infolist()]
            self.assertIn("sample8/disk0/README", names)
            self.assertTrue(all(n.startswith("sample8/") for n in names), names)

            # A name with a control character: "?" in the status line, as in
            # the tables.
            with open(SAMPLE8, "rb") as f:
                sample = base64.b64encode(f.read()).decode()
            driver.execute_script(
                "document.body.dataset.state = 'idle';"
                "const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
                "const files = new DataTransfer(); files.items.add(new File([bytes], 't\\u0001b.d88'));"
                "const input = document.getElementById('image'); input.files = files.files;"
                "input.dispatchEvent(new Event('change'));", sample)
            self.assertEqual(self.wait_done(), "done")
            self.assertTrue(self.text("status").startswith("t?b.d88: 2 disks"), self.text("status"))

            # Names the browser changes when a file is downloaded on its own:
            # the table says the name it arrives under.
            image = os.path.join(folder, "renamed.d88")
            with open(image, "wb") as f:
                f.write(sample_with_names([b"~TMP", b"-", b"PLAIN"]))
            self.assertEqual(self.open_image(image), "done")
            rows = {row[1]: row[3] for row in self.table("files")}
            self.assertEqual(rows["~TMP"], "written; downloaded on its own as _TMP")
            self.assertEqual(rows["-"], "written; downloaded on its own as download")
            self.assertEqual(rows["PLAIN"], "written")
            for name, arrives in (("~TMP", "_TMP"), ("-", "download")):
                self.clear_downloads()
                driver.find_element(
                    By.CSS_SELECTOR, f"#files button[aria-label='Download {name}, disk 0']").click()
                path = self.downloaded(arrives)
                self.assertEqual(os.path.basename(path), arrives)

            # A zip chosen in a folder is named by its path there.
            sub = os.path.join(folder, "chosen", "sub")
            os.makedirs(sub)
            with zipfile.ZipFile(os.path.join(sub, "set.zip"), "w") as z, open(SAMPLE8, "rb") as f:
                z.writestr("GAME.d88", f.read())
            driver.execute_script("document.body.dataset.state = 'idle'")
            driver.find_element(By.ID, "folder").send_keys(os.path.join(folder, "chosen"))
            self.assertEqual(self.wait_done(), "done")
            self.assertTrue(self.text("status").startswith("chosen/sub/set.zip/GAME.d88: 2 disks"),
                            self.text("status"))

            # An archive larger than the page can hold: said in the page's
            # words, before anything is read (a sparse file of 3 GiB).
            big = os.path.join(folder, "big.zip")
            with open(big, "wb") as f:
                f.truncate(3 * 1024 ** 3)
            self.assertEqual(self.open_image(big), "error")
            self.assertEqual(self.text("status"),
                             "big.zip: an archive larger than 2 GiB (3,221,225,472 bytes); the page"
                             " opens archives up to 2 GiB. d88ext has no such limit.")
        driver.get(self.url)

    def test_2_mixed_images_read_each_disk_its_way(self):
        # Disk 0 is sample6's (9-byte entries), disks 1 and 2 sample8's: each
        # is read its own way, into a folder of its own, as d88ext reads them.
        with tempfile.TemporaryDirectory() as folder:
            mixed = os.path.join(folder, "mixed.d88")
            with open(mixed, "wb") as out:
                for sample in (SAMPLE6, SAMPLE8):
                    with open(sample, "rb") as f:
                        out.write(f.read())
            self.assertEqual(self.open_image(mixed), "done")
            self.assertEqual([row[2] for row in self.table("disks")],
                             ["fits d88ext6", "fits d88ext8", "fits d88ext8"])
            files = self.assert_same_as_native(mixed)
            self.assertTrue(any(name.startswith(b"disk0/") for name in files))
            self.assertIn("mixed.d88: 3 disks (d88ext6, d88ext8, d88ext8)", self.text("status"))
            # Disk 0 left out by hand: its files are gone from the zip, the
            # others stay.
            selects = self.driver.find_elements(By.CSS_SELECTOR, "#disks select")
            self.assertEqual(self.choose(selects[0], "0"), "done")
            self.assertIn("3 disks (skipped, d88ext8, d88ext8)", self.text("status"))
            self.assertEqual(self.zip_files("mixed"), {k.decode("cp932"): v for k, v in files.items()
                                                if not k.startswith(b"disk0/")})
            # The reports as files: the programs' bytes, and d88info's JSON
            # with each disk's directory read as chosen.
            self.clear_downloads()
            self.driver.find_element(By.ID, "download-report").click()
            with open(self.downloaded(".d88info.json"), "rb") as f:
                report = json.load(f)
            self.assertNotIn("directory", report["disks"][0])
            self.assertEqual(report["disks"][1]["directory"]["entry_size"], 11)
            self.assertIn("tracks", report["disks"][1])
            self.clear_downloads()
            self.driver.find_element(By.ID, "download-listing").click()
            with open(self.downloaded("mixed.listing.txt"), "rb") as f:
                self.assertEqual(f.read().decode("cp932"), self.text("listing"))

    def test_3_zip_names_are_safe_everywhere(self):
        # Names Windows refuses or reads otherwise, kana, two names that are
        # one name on Windows (letter case; 81 E0 and 87 90 are both ≒: each
        # pair both kept, as d88ext.exe keeps them), and 0x7F. The zip holds what d88ext.exe writes, each name as the
        # Windows rules make it, UTF-8; unzip and bsdtar make exactly those
        # files, with ordinary modes, in any locale.
        names = [b"README", b"..\\..\\ab", b"C:\\W", b"CON", b"LPT1", b"nul.txt", b"dot.",
                 b"A\x01B\x1fC", b'<>:"|?*', b"X\x7fY", b"\xb6\xde\xd1", b"\x93\xfa\x96\x7b",
                 b"Readme", b"\x81\xe0", b"\x87\x90", b"DEL\x7fX.T", b"DEL_X.T",
                 # The second byte of a pair is no "\\" or "|": ソフト, 表, ポート.
                 b"\x83\x5c\x83\x74\x83\x67", b"\x95\x5c", b"\x83\x7c\x81\x5b\x83\x67",
                 # A tab and a line feed in a name: shown as "?".
                 b"T\tA\nB",
                 # A lead byte cut off: "・", as a Japanese Windows names it.
                 b"\x82\xa0\x82\xa2\x82"]
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "names.d88")
            with open(image, "wb") as f:
                f.write(sample_with_names(names))
            # The native program's data for each entry, by its place: the
            # disk's files all come from three entries of the sample.
            _, _, _, native = native_batch(SAMPLE8)
            contents = [native[b"disk0/README"], native[b"disk0/GAME"], native[b"disk0/DATA"]]
            files = []
            for i, file_name in enumerate(windows_names(names)):
                self.assertIsNotNone(file_name)
                text = file_name.decode("cp932", errors="replace").replace("\ufffd", "・")
                # A name an earlier entry wrote, as Windows compares names
                # (README and Readme; ≒ written two ways): both kept, the
                # later as "NAME (2)", as d88ext.exe keeps them.
                name, number = text, 1
                while any(t.upper() == name.upper() for t, _ in files):
                    number += 1
                    name = f"{text} ({number})"
                files.append((name, contents[i % 3]))
            # In the zip 0x7F is "_" too; where that makes two of d88ext.exe's
            # names meet (DEL\x7fX.T, DEL_X.T), the later gets " (2)".
            expected = {}
            taken = set()
            for text, content in files:
                name = text.replace("\x7f", "_")
                base, dot, extension = name.rpartition(".")
                base, extension = (base, dot + extension) if base else (name, "")
                number = 1
                while name.upper() in taken:
                    number += 1
                    name = f"{base} ({number}){extension}"
                taken.add(name.upper())
                expected["disk0/" + name] = content
            self.assertIn("disk0/DEL_X (2).T", expected)
            for whole in ("ソフト", "表", "ポート"):
                self.assertIn("disk0/" + whole, expected)
            expected.update({"disk1/" + k[6:].decode(): v for k, v in native.items()
                             if k.startswith(b"disk1/")})
            self.assertEqual(self.open_image(image), "done")
            # The listing as a terminal shows it: the name's tab and line feed
            # are "?" (the listing's own tabs stay: sample8's skip line, which
            # test 1 compares).
            # (The native program here names files by Linux rules: its
            # listing, not its warnings, is the page's.)
            out = native_batch(image)[1].decode("cp932", errors="replace")
            out = re.sub(r"[\x80-\x9f]", "?", out)
            self.assertEqual(self.text("listing"), out[:out.rstrip("\n").rfind("\n") + 1])
            self.assertIn("T?A?B         TRACK:", self.text("listing"))
            zip_path = self.zip_path()
            for tool in ("unzip", "bsdtar"):
                for locale in ("C", "C.UTF-8"):
                    with self.subTest(tool=tool, locale=locale), \
                            tempfile.TemporaryDirectory() as out:
                        command = (["unzip", "-q", zip_path, "-d", out] if tool == "unzip"
                                   else ["bsdtar", "-xf", zip_path, "-C", out])
                        done = subprocess.run(command, check=False, capture_output=True,
                                              env={**os.environ, "LC_ALL": locale})
                        got = tree(os.fsencode(out))
                        wanted = {("names/" + k).encode(): v for k, v in expected.items()}
                        if tool == "bsdtar" and locale == "C":
                            # bsdtar turns names into the locale's character
                            # set, and the C locale has none beyond ASCII: it
                            # skips those entries, says so, and ends with 1.
                            self.assertIn(b"cannot be converted", done.stderr)
                            wanted = {k: v for k, v in wanted.items() if k.isascii()}
                        else:
                            self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(sorted(got), sorted(wanted))
                        self.assertEqual(got, wanted)
                        for path in got:
                            mode = os.stat(os.path.join(os.fsencode(out), path)).st_mode
                            self.assertEqual(stat.S_IMODE(mode), 0o644, path)
            self.assertIn("disk0/Readme (2)", expected)
            table = self.table("files")
            rows = {row[1]: row[3] for row in table}
            self.assertEqual(rows["README"], "written")
            self.assertEqual(rows["Readme"], "written as Readme (2)")
            self.assertIn("disk0/≒ (2)", expected)
            self.assertEqual([row[3] for row in table if row[1] == "≒"],
                             ["written", "written as ≒ (2)"])
            self.assertIn("written as _CON", rows["CON"])
            self.assertIn("written as DEL_X (2).T (in the zip; DEL_X.T is another file's name there)",
                          rows["DEL_X.T"])
            for whole in ("ソフト", "表", "ポート"):
                self.assertEqual(rows[whole], "written")
            # A name's control characters show as "?", as in the listing;
            # bytes that are no Shift_JIS as U+FFFD, as the listing's.
            self.assertIn("written as T_A_B", rows["T?A?B"])
            self.assertEqual(rows["あい\ufffd"], "written as あい・")
            self.assertIn("disk0/あい・", expected)

    def test_4_hostile_and_not_d88_files(self):
        # The hostile seed's first disk states a size below one header: not a
        # D88 image, by d88info's verdict, and it gives no file: a failure.
        self.assertEqual(self.open_image(HOSTILE), "error")
        self.assertIn("not a D88 image: the first disk's size field (100) is below 688",
                      self.text("status"))
        self.assertTrue(self.driver.find_element(By.ID, "results").get_attribute("hidden"))
        # Nothing disk-like at all: a failure, with d88info's reason, and no
        # disk table made of the bytes.
        for content, reason in [(b"not a disk", "shorter than one disk header (688 bytes)"),
                                (b"\x89PNG\r\n\x1a\n" + b"\x42" * 4088,
                                 "the first disk's size field (1111638594) is larger than the "
                                 "file (4096 bytes)")]:
            with tempfile.NamedTemporaryFile(suffix=".d88", delete=False) as other:
                other.write(content)
            try:
                self.assertEqual(self.open_image(other.name), "error")
                self.assertIn("not a D88 image: " + reason, self.text("status"))
                self.assertTrue(self.driver.find_element(By.ID, "results").get_attribute("hidden"))
            finally:
                os.remove(other.name)
        # Cut short inside its first disk, an image still gives files: both
        # its files and what is wrong with it are shown.
        with tempfile.NamedTemporaryFile(suffix=".d88", delete=False) as cut:
            with open(SAMPLE8, "rb") as f:
                cut.write(f.read()[:30000])
        try:
            self.assertEqual(self.open_image(cut.name), "done")
            self.assertIn("files written", self.text("status"))
            self.assertIn("not a D88 image: the first disk's size field (38704) is larger than "
                          "the file (30000 bytes)", self.text("status"))
            self.assertIn("README", self.text("files"))
        finally:
            os.remove(cut.name)
        # 1.5 GB whose first disk header says it is no image (a sparse file):
        # told at once, the file not read beyond what the verdict needs.
        with tempfile.NamedTemporaryFile(suffix=".d88", delete=False) as big:
            big.truncate(1_500_000_000)
        try:
            started = time.time()
            self.assertEqual(self.open_image(big.name), "error")
            print(f"1.5 GB of zeros: told after {time.time() - started:.2f} s")
            self.assertLess(time.time() - started, 3)
            self.assertIn("not a D88 image: the first disk's size field (0) is below 688",
                          self.text("status"))
        finally:
            os.remove(big.name)
        # Over 2 GiB (a sparse file): refused by its size, before it is read.
        with tempfile.NamedTemporaryFile(suffix=".d88", delete=False) as huge:
            huge.truncate(2 ** 31 + 1)
        try:
            self.assertEqual(self.open_image(huge.name), "error")
            self.assertIn("larger than 2 GiB", self.text("status"))
            self.assertTrue(self.driver.find_element(By.ID, "results").get_attribute("hidden"))
        finally:
            os.remove(huge.name)
        # The page still takes another image.
        self.assertEqual(self.open_image(SAMPLE8), "done")
        self.assert_same_as_native(SAMPLE8)

    def test_5_nothing_leaves_the_machine(self):
        # Nor does the page ask its server for what is not there (an icon).
        self.assertEqual([e for e in self.driver.get_log("browser") if "404" in e["message"]], [])
        urls = self.driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)")
        origin = self.url.rsplit("/", 1)[0]
        for url in urls:
            if not url.startswith("blob:"):
                self.assertTrue(url.startswith(origin), url)

    def test_6_screenshots(self):
        os.makedirs(SHOTS, exist_ok=True)
        self.assertEqual(self.open_image(SAMPLE8), "done")
        # A look inside a file, in a dialog over the page.
        self.driver.find_element(By.CSS_SELECTOR, "#files tbody button[aria-label='Look inside README, disk 0']").click()
        WebDriverWait(self.driver, 10).until(
            lambda d: not d.find_element(By.ID, "preview").get_attribute("hidden"))
        self.assertTrue(self.text("preview-hex").startswith("00000000  "))
        path = os.path.join(SHOTS, "page-desktop-light-preview.png")
        self.assertTrue(self.driver.save_screenshot(path))
        print(f"screenshot: {path}")
        self.driver.find_element(By.ID, "preview-close").click()
        for scheme in ("light", "dark"):
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            for name, width, height in [("desktop", 1280, 800), ("phone", 390, 844)]:
                # What a person sees first, and at the table of files, in a
                # window of that size; then the whole page.
                self.driver.set_window_size(width, height)
                for part, element in [("top", "status"), ("files", "files-title")]:
                    self.driver.execute_script(
                        f"document.getElementById('{element}').scrollIntoView()")
                    path = os.path.join(SHOTS, f"page-{name}-{scheme}-{part}.png")
                    self.assertTrue(self.driver.save_screenshot(path))
                    print(f"screenshot: {path}")
                whole = self.driver.execute_script("return document.documentElement.scrollHeight")
                self.driver.set_window_size(width, min(whole + 150, 6000))
                # Nothing is wider than the window: long lines wrap.
                self.assertLessEqual(self.driver.execute_script(
                    "return document.documentElement.scrollWidth"), width)
                path = os.path.join(SHOTS, f"page-{name}-{scheme}.png")
                self.assertTrue(self.driver.save_screenshot(path))
                print(f"screenshot: {path}")
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
        self.driver.set_window_size(1280, 1000)

    def test_7_the_same_file_again(self):
        # Chosen again (after a change of layout, too), the same file is
        # read again: the chooser is emptied once it has given its file.
        self.assertEqual(self.open_image(SAMPLE6), "done")
        self.assertEqual(self.choose(self.driver.find_element(By.CSS_SELECTOR, "#disks select"),
                                     "11"), "done")
        self.assertEqual(self.open_image(SAMPLE6), "done")
        self.assert_same_as_native(SAMPLE6, with_zip=False)
        self.assertEqual(self.driver.execute_script(
            "return document.getElementById('image').value"), "")

    def test_8_large_image(self):
        # 64 disks, 14,848 files. The page stays responsive: its longest task
        # and the time to "done" are printed; it fails only far past the
        # goals (200 ms, 2 s), these machines being shared. Then: only the
        # latest request counts, paging, the filter, the zip and Cancel.
        driver = self.driver
        with tempfile.TemporaryDirectory() as folder:
            large = os.path.join(folder, "large.d88")
            subprocess.run([os.path.join(NATIVE, "tests", "make_bench_image"), "large", large],
                           check=True)
            driver.get(self.url + "?limit=30000")
            driver.execute_script(
                "window.longestTask = 0; new PerformanceObserver((list) => {"
                " for (const e of list.getEntries()) window.longestTask ="
                " Math.max(window.longestTask, e.duration); }).observe({ type: 'longtask' });"
                "window.statusTexts = []; const line = document.getElementById('status');"
                "new MutationObserver(() => window.statusTexts.push(line.textContent))"
                ".observe(line, { childList: true, characterData: true, subtree: true });"
                # From the file chosen (the chooser's change) to "done", as
                # the page's own clock tells.
                "document.getElementById('image').addEventListener('change',"
                " () => { window.chosenAt = performance.now(); }, { capture: true });"
                "new MutationObserver(() => { if (document.body.dataset.state === 'done'"
                " && window.doneAt === undefined) window.doneAt = performance.now(); })"
                ".observe(document.body, { attributes: true });")
            self.assertEqual(self.open_image(large), "done")
            seconds = driver.execute_script("return (window.doneAt - window.chosenAt) / 1000")
            time.sleep(0.5)
            longest = driver.execute_script("return window.longestTask")
            print(f"large image: done after {seconds:.2f} s, longest main-thread task {longest:.0f} ms")
            self.assertLess(seconds, 10)
            self.assertLess(longest, 1000)
            # The file (48 MB), a D88 image by its headers, is loaded with its
            # progress shown.
            texts = driver.execute_script("return window.statusTexts")
            self.assertTrue(any(re.fullmatch(r"Loading large\.d88: \d+%…", t) for t in texts), texts)
            # d88ext's own summary: the kinds counted past four disks.
            self.assertIn("64 disks (64 d88ext8), ", self.text("status"))
            self.assertIn("14,848 files written", self.text("status"))
            self.assertEqual(len(self.table("files")), 200)
            self.assertIn("Entries 1–200 of 14,848 entries", self.text("page-line"))
            driver.find_element(By.ID, "next-page").click()
            self.assertIn("Entries 201–400", self.text("page-line"))
            first = self.table("files")[0][1]
            search = driver.find_element(By.ID, "filter")
            search.send_keys(first)
            rows = self.table("files")
            self.assertTrue(rows and all(first.lower() in row[1].lower() for row in rows))
            # The zip, made by the worker, in a few seconds (the time is
            # printed; it fails only far past the goal of 3 s).
            driver.execute_script("window.longestTask = 0")
            started = time.time()
            path = self.zip_path()
            zip_seconds = time.time() - started
            zip_task = driver.execute_script("return window.longestTask")
            print(f"large image: zip of 14,848 files ({os.path.getsize(path):,} bytes)"
                  f" downloaded after {zip_seconds:.2f} s, longest main-thread task {zip_task:.0f} ms")
            self.assertLess(zip_seconds, 20)
            self.assertLess(zip_task, 1000)
            with zipfile.ZipFile(path) as archive:
                self.assertEqual(len([i for i in archive.infolist() if not i.is_dir()]), 14848)

            # Every disk switched twice while the image is read: the earlier
            # requests are cancelled, and their time limit (30 s here) never
            # turns the finished result into an error.
            driver.execute_script("document.body.dataset.state = 'idle'")
            started = time.time()
            # The second change comes while the results are hidden, as a
            # user's second choice would come during a slow run.
            driver.execute_script(
                "const every = document.getElementById('all-disks');"
                "for (const value of ['9', '11']) {"
                " every.value = value; every.dispatchEvent(new Event('change')); }")
            self.wait_done()
            time.sleep(max(0.0, started + 32 - time.time()))
            self.assertEqual(self.state(), "done", self.text("status"))
            self.assertIn("14,848 files written", self.text("status"))

            # Cancel while it reads.
            driver.execute_script("document.body.dataset.state = 'idle'")
            driver.find_element(By.ID, "image").send_keys(large)
            WebDriverWait(driver, 30).until(
                lambda d: d.find_element(By.ID, "cancel").is_displayed())
            driver.find_element(By.ID, "cancel").click()
            # (On a busy machine the click may reach the page a moment later.)
            WebDriverWait(driver, 5).until(lambda d: self.state() != "working")
            self.assertEqual(self.state(), "error")
            self.assertIn("stopped", self.text("status"))
            time.sleep(1)
            self.assertEqual(self.state(), "error")
            self.assertTrue(driver.find_element(By.ID, "results").get_attribute("hidden"))
        driver.get(self.url)

    def test_9_names_decode_as_the_native_d88info_decodes_them(self):
        # Names only code page 932 decodes this way (NEC and IBM extensions):
        # 87 90 (≒), FA 40 and EE EF (both ⅰ). The page's report shows them,
        # and counts the names readable, exactly as the native d88info does.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "names.d88")
            with open(path, "wb") as f:
                f.write(sample_with_names([b"\x87\x90\xfa\x40\xee\xef", b"GAME", b"DATA"]))
            self.assertEqual(self.open_image(path), "done")
            native = subprocess.run([os.path.join(NATIVE, "d88info"), "--dir", "11", path],
                                    capture_output=True, check=False,
                                    env={**os.environ, "LC_ALL": "C.UTF-8"}).stdout.decode()
        page = self.text("report")
        self.assertIn("\u2252\u2170\u2170", native)
        self.assertIn("image names.d88:", page)
        # All but the first line, which names the file as each was given it;
        # the page reads names with the Windows rules, which these names
        # pass unchanged.
        self.assertEqual(page.split("\n", 1)[1], native.split("\n", 1)[1])


    def test_10_several_images_and_a_zip_of_them(self):
        # Several files at once, two of one name (in different folders), and
        # a zip of images as sets come: a member named in Shift_JIS without
        # the UTF-8 flag, one in a folder, a file that is no image (left
        # alone) and an archive inside the archive (told, not opened). The
        # zip of all holds each image's files in the folder d88ext makes.
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for sub, sample in (("a", SAMPLE8), ("b", SAMPLE6)):
                os.mkdir(os.path.join(folder, sub))
                paths.append(os.path.join(folder, sub, "GAME.d88"))
                with open(sample, "rb") as f, open(paths[-1], "wb") as out:
                    out.write(f.read())
            kana = "ゲーム.d88".encode("cp932")
            placeholder = b"X" * (len(kana) - 4) + b".d88"
            archive = os.path.join(folder, "set.zip")
            with zipfile.ZipFile(archive, "w") as z, open(SAMPLE6, "rb") as s6, \
                    open(SAMPLE8, "rb") as s8:
                six, eight = s6.read(), s8.read()
                z.writestr(placeholder.decode(), six)
                z.writestr("sub/DISK.D88", eight)
                z.writestr("readme.txt", b"not an image")
                z.writestr("inner.zip", b"PK\x05\x06" + b"\0" * 18)
            with open(archive, "rb") as f:
                data = f.read()
            # The name's bytes as a Japanese zip tool writes them: Shift_JIS,
            # no flag (Python's zipfile would flag a name outside ASCII).
            with open(archive, "wb") as f:
                f.write(data.replace(placeholder, kana))
            paths.append(archive)
            # A picture under an image's name: not read, and not counted so.
            picture = os.path.join(folder, "picture.d88")
            with open(picture, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + b"\x42" * 4088)

            self.driver.execute_script("document.body.dataset.state = 'idle'")
            self.driver.find_element(By.ID, "image").send_keys("\n".join(paths + [picture]))
            self.assertEqual(self.wait_done(), "done")
            rows = [row[1] for row in self.table("image-list")]
            self.assertEqual(len(rows), 6, rows)
            self.assertTrue(rows[5].startswith("picture.d88: not a D88 image: "), rows)
            self.assertIn("of 4 images (.zip)", self.text("download-everything"))
            self.assertTrue(rows[0].startswith("GAME.d88: 2 disks"), rows)
            self.assertTrue(rows[1].startswith("GAME.d88: 1 disk (d88ext6)"), rows)
            self.assertTrue(rows[2].startswith("set.zip/ゲーム.d88: 1 disk (d88ext6)"), rows)
            self.assertTrue(rows[3].startswith("set.zip/sub/DISK.D88: 2 disks"), rows)
            self.assertEqual(rows[4], "set.zip/inner.zip: an archive inside an archive; not opened")
            # Counted as d88ext counts them (the archive's note is no image),
            # in its words.
            # (The native d88ext reads this picture as a damaged disk, status
            # 0, where the page and d88info say it is no D88 image: the page's
            # own words are checked here.)
            self.assertEqual(self.text("status"),
                             f"5 images: 4 read, {files_to_download(self)} to download. "
                             "1 image could not be read.")

            self.clear_downloads()
            self.driver.find_element(By.ID, "download-everything").click()
            got = {}
            with zipfile.ZipFile(self.downloaded("d88ext-images.zip")) as z:
                for info in z.infolist():
                    if not info.is_dir():
                        got[info.filename] = z.read(info)
            with tempfile.TemporaryDirectory() as work:
                subprocess.run([os.path.join(NATIVE, "d88ext"), "-o", "out", *paths], cwd=work,
                               capture_output=True, check=False)
                native = tree(os.path.join(os.fsencode(work), b"out"))
            # The native program's folders are UTF-8 (libarchive gives member
            # names as text), its files' names the entries' Shift_JIS bytes.
            def text(path):
                parts = []
                for part in path.split(b"/"):
                    try:
                        parts.append(part.decode("utf-8"))
                    except UnicodeDecodeError:
                        parts.append(part.decode("cp932"))
                return "/".join(parts)
            native = {text(k): v for k, v in native.items()}
            self.assertEqual(sorted(got), sorted(native))
            self.assertEqual(got, native)
            self.assertIn("GAME (2)/HELLO", got)

            # Each image's details on request.
            self.driver.find_element(By.CSS_SELECTOR, "#image-list button[aria-label='Show set.zip/ゲーム.d88']").click()
            self.assertEqual(self.text("results-title"), "set.zip/ゲーム.d88")
            self.assertIn("ｶﾞﾑ", self.text("files"))


    def test_25_archives_are_counted_as_d88ext_counts_them(self):
        # Every archive format d88ext reads, read by the same code in the
        # page's worker: the same images under the same names, the same
        # members refused or told of, in the same words, given one by one
        # and inside one zip.
        with open(SAMPLE8, "rb") as f:
            eight = f.read()
        with open(SAMPLE6, "rb") as f:
            six = f.read()
        with tempfile.TemporaryDirectory() as folder:
            def at(name):
                return os.path.join(folder, name)
            subprocess.run(["7z", "a", "-bd", "-bso0", at("set.7z"), SAMPLE8], check=True,
                           env={**os.environ, "LC_ALL": "C.UTF-8"})
            with open(at("dos.lzh"), "wb") as f:
                f.write(lzh_level0([("表.d88".encode("cp932"), six)]))
            dos_zip(at("dos.zip"), [("ソフト.d88".encode("cp932"), eight)])
            # A member whose data no longer matches its CRC.
            with zipfile.ZipFile(at("crc.zip"), "w") as z:
                z.writestr("bad.d88", eight)
            with open(at("crc.zip"), "r+b") as f:
                raw = bytearray(f.read())
                at_data = raw.index(eight[:64])
                raw[at_data + 4000] ^= 0x01
                f.seek(0)
                f.write(raw)
            with zipfile.ZipFile(at("dup.zip"), "w") as z:
                import warnings
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    z.writestr("a.d88", eight)
                    z.writestr("a.d88", six)
            with zipfile.ZipFile(at("link.zip"), "w") as z:
                z.writestr("real.d88", six)
                link = zipfile.ZipInfo("link.d88")
                link.create_system = 3
                link.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(link, "real.d88")
            with tempfile.TemporaryDirectory() as plain:
                with open(os.path.join(plain, "secret.d88"), "wb") as f:
                    f.write(six)
                subprocess.run(["7z", "a", "-bd", "-bso0", "-tzip", "-pSECRET", at("enc.zip"),
                                os.path.join(plain, "secret.d88")], check=True)
            with zipfile.ZipFile(at("many.zip"), "w") as z:
                for extension in ("d88", "d77", "d68", "d98", "88d"):
                    z.writestr(f"m.{extension}", six)
                for extension in ("tar.xz", "txz", "tar.bz2", "tbz2", "tgz"):
                    z.writestr(f"inner.{extension}", b"\0" * 64)
                z.writestr("nested.zip", b"PK\x05\x06" + b"\0" * 18)
                z.writestr("readme.txt", b"text")
                z.writestr("picture.png", b"\x89PNG\r\n\x1a\n")
            names = ["set.7z", "dos.lzh", "dos.zip", "crc.zip", "dup.zip", "link.zip", "enc.zip",
                     "many.zip"]
            with zipfile.ZipFile(at("all.zip"), "w") as z:
                for name in names:
                    z.write(at(name), name)
            for given in (names, ["all.zip"]):
                with self.subTest(given=given):
                    expected = native_accounting(folder, given)
                    self.assertTrue(expected)
                    rows = self.listed([at(name) for name in given], 120)
                    self.assertEqual(rows, expected)
                    # The status line's counts are d88ext's last line.
                    last = native_last_line(folder, given)
                    self.assertTrue(last)
                    self.assertTrue(self.text("status").endswith(f" to download. {last}."),
                                    (self.text("status"), last))
            # The words that matter are there, so that the comparison above
            # compared something.
            one_by_one = "\n".join(native_accounting(folder, names))
            for words in ("set.7z/sample8.d88: 2 disks", "dos.lzh/表.d88: 1 disk",
                          "dos.zip/ソフト.d88: 2 disks", "crc.zip/bad.d88: cannot be read",
                          "dup.zip/a.d88: 2 disks", "dup.zip/a.d88: 1 disk",
                          "link.zip/link.d88: a symbolic link in the archive; not read",
                          "enc.zip/secret.d88: cannot be read", "many.zip/m.88d: 1 disk",
                          "many.zip/inner.tar.xz: an archive inside an archive; not opened",
                          "many.zip/inner.tbz2: an archive inside an archive",
                          "many.zip/nested.zip: an archive inside an archive"):
                self.assertIn(words, one_by_one)
            self.assertNotIn("readme.txt", one_by_one)
            self.assertNotIn("picture.png", one_by_one)

    def test_28_a_changed_bit_in_a_compressed_archive_is_never_taken_for_good(self):
        # One image twice in a .tar.gz, a .tar.bz2 and a zip of deflated
        # members, with one bit changed at forty places of the compressed
        # data: the page says of each what d88ext says, and no image of a
        # damaged stream shows as read, nor goes without a word.
        with open(SAMPLE8, "rb") as f:
            eight = f.read()
        with tempfile.TemporaryDirectory() as folder:
            def at(name):
                return os.path.join(folder, name)
            with tempfile.TemporaryDirectory() as plain:
                for member in ("one.d88", "two.d88"):
                    with open(os.path.join(plain, member), "wb") as f:
                        f.write(eight)
                for name, flag in (("set.tar.gz", "-z"), ("set.tar.bz2", "-j")):
                    subprocess.run(["bsdtar", "-c", flag, "-f", at(name), "-C", plain,
                                    "one.d88", "two.d88"], check=True)
            with zipfile.ZipFile(at("set.zip"), "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("one.d88", eight)
                z.writestr("two.d88", eight)
            for name in ("set.tar.gz", "set.tar.bz2", "set.zip"):
                with open(at(name), "rb") as f:
                    whole = f.read()
                places = range(len(whole))
                if name == "set.zip":
                    # Its members' data: a zip's names carry no check.
                    places = []
                    with zipfile.ZipFile(at(name)) as z:
                        for info in z.infolist():
                            start = (info.header_offset + 30 +
                                     sum(struct.unpack("<HH", whole[info.header_offset + 26:
                                                                    info.header_offset + 30])))
                            places.extend(range(start, start + info.compress_size))
                stem, _, extension = name.partition(".")
                names = []
                for flip in range(40):
                    place = places[len(places) * (2 * flip + 1) // 80]
                    damaged = bytearray(whole)
                    damaged[place] ^= 1 << (flip % 8)
                    names.append(f"d{flip:02}.{extension}")
                    with open(at(names[-1]), "wb") as f:
                        f.write(damaged)
                with self.subTest(archive=name):
                    expected = native_accounting(folder, names)
                    rows = self.listed([at(n) for n in names], 300)
                    self.assertEqual(rows, expected)
                    for n in names:
                        mine = [row for row in rows if row.startswith(n + "/") or
                                row.startswith(n + ":")]
                        read = [row for row in mine if re.match(
                            re.escape(n) + r"/(one|two)\.d88: 2 disks \(d88ext8, d88ext8\),", row)]
                        # Both images read, or what was not said.
                        self.assertTrue(len(read) == 2 and len(mine) == 2 or
                                        any("cannot be read" in row or "damaged" in row
                                            for row in mine), (n, mine))
                    # Most places are caught: the comparison compared damage.
                    self.assertGreater(sum("cannot be read" in row for row in rows), 30)

    def test_29_a_folder_in_d88exts_order_and_tables_with_names(self):
        # A folder's images in d88ext's order, by their paths' UTF-8 bytes:
        # ｹ (U+FF79) before 𠮷 (U+20BB7), which UTF-16 puts first.
        with tempfile.TemporaryDirectory() as folder:
            chosen = os.path.join(folder, "chosen")
            for sub, sample in (("𠮷", SAMPLE8), ("ｹﾞｰﾑ", SAMPLE6)):
                os.makedirs(os.path.join(chosen, sub))
                shutil.copy(sample, os.path.join(chosen, sub, "GAME.d88"))
            with tempfile.TemporaryDirectory() as out:
                native = subprocess.run([os.path.join(NATIVE, "d88ext"), "-o", out, "chosen"],
                                        cwd=folder, capture_output=True, check=True)
            order = [line.partition(".d88")[0] for line in native.stdout.decode().splitlines()]
            self.assertEqual(order, ["chosen/ｹﾞｰﾑ/GAME", "chosen/𠮷/GAME"])
            self.driver.execute_script("document.body.dataset.state = 'idle'")
            self.driver.find_element(By.ID, "folder").send_keys(chosen)
            self.assertEqual(self.wait_done(), "done")
            rows = [row[1].partition(".d88")[0] for row in self.table("image-list")]
            self.assertEqual(rows, order)
            # Each table has a name, as a screen reader announces it: the
            # disks' table, of several images, the chosen image's.
            title = self.text("results-title")
            self.assertEqual(title, order[0] + ".d88")
        tree = self.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
        names = sorted(node.get("name", {}).get("value", "") for node in tree
                       if node.get("role", {}).get("value") == "table")
        self.assertEqual(names, sorted(["Files", "Images", title]))

    def test_30_an_image_read_remakes_its_own_row_alone(self):
        # The list's rows made while forty images are read: the whole list
        # when they are found and when all are done, and an image's own row
        # when it starts and when it ends; never the whole list per image,
        # which costs more the longer the list is.
        with open(SAMPLE6, "rb") as f:
            six = f.read()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "many.zip")
            with zipfile.ZipFile(path, "w") as z:
                for i in range(40):
                    z.writestr(f"{i:02}.d88", six)
            self.driver.execute_script(
                "window.rowsMade = 0; new MutationObserver((records) => { for (const r of records)"
                " window.rowsMade += [...r.addedNodes].filter((n) => n.nodeName === 'TR').length;"
                " }).observe(document.querySelector('#image-list tbody'), { childList: true });")
            rows = self.listed([path], 120)
            self.assertEqual(len(rows), 40)
            self.assertTrue(all(": 1 disk (d88ext6)" in row for row in rows), rows)
            made = self.driver.execute_script("return window.rowsMade")
            self.assertGreaterEqual(made, 40 + 2 * 40)
            self.assertLessEqual(made, 2 * 40 + 2 * 40)

    def test_26_a_large_archive_never_holds_the_page(self):
        # A 31 MB zip (one image beside 30 MB of other data): the worker
        # lists and reads it where it lies; the page's thread has no task
        # of 200 ms or more meanwhile (the browser's long-task records).
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "big-set.zip")
            with zipfile.ZipFile(path, "w") as z, open(SAMPLE8, "rb") as f:
                z.writestr("data.bin", os.urandom(30 * 1024 * 1024))
                z.writestr("disk.d88", f.read())
            self.assertGreater(os.path.getsize(path), 31 * 1000 * 1000)
            self.driver.execute_script(
                "window.longTasks = [];"
                "new PerformanceObserver((list) => window.longTasks.push("
                "...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });")
            self.assertEqual(self.open_image(path), "done")
            self.assertTrue(self.text("status").startswith("big-set.zip/disk.d88: 2 disks"),
                            self.text("status"))
            long_tasks = self.driver.execute_script("return window.longTasks")
            self.assertEqual([t for t in long_tasks if t >= 200], [], long_tasks)

    def test_27_cancel_ends_the_listing_of_an_archive(self):
        # An archive of many members takes the worker a while to list;
        # Cancel then ends it at once (before anything is read), and the
        # page reads the next file given.
        driver = self.driver
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "many.zip")
            with zipfile.ZipFile(path, "w") as z, open(SAMPLE8, "rb") as f:
                # (About three seconds of listing here.)
                for i in range(300000):
                    z.writestr(f"notes/{i:06d}.txt", b"")
                z.writestr("disk.d88", f.read())
            driver.execute_script("document.body.dataset.state = 'idle'")
            driver.find_element(By.ID, "image").send_keys(path)
            WebDriverWait(driver, 30, poll_frequency=0.05).until(
                lambda d: d.find_element(By.ID, "cancel").is_displayed())
            self.assertEqual(self.text("status"), "Looking at the files…")
            driver.find_element(By.ID, "cancel").click()
            WebDriverWait(driver, 5).until(lambda d: self.state() != "working")
            self.assertEqual(self.state(), "error")
            self.assertEqual(self.text("status"),
                             "many.zip: stopped; nothing was read. Choose the files again to read them.")
            time.sleep(1)
            self.assertEqual(self.state(), "error")
            self.assertEqual(self.open_image(SAMPLE8), "done")
            self.assertTrue(self.text("status").startswith("sample8.d88: 2 disks"), self.text("status"))
        driver.get(self.url)

    def assert_licences_shown(self):
        """Each library's licence opens in the page itself, as text."""
        for name, words in (("client-zip", "Permission is hereby granted"),
                            ("crc32", "Apache License"),
                            ("libarchive", "Redistribution and use in source and binary forms"),
                            ("zlib", "Jean-loup Gailly"),
                            ("bzip2", "Julian R Seward"),
                            ("liblzma", "liblzma is in the public domain")):
            details = self.driver.find_element(By.CSS_SELECTOR, f"details[data-licence='{name}']")
            self.driver.execute_script("arguments[0].open = true", details)
            WebDriverWait(self.driver, 10).until(
                lambda d: details.find_element(By.TAG_NAME, "pre").get_attribute("textContent"))
            self.assertIn(words, details.find_element(By.TAG_NAME, "pre").get_attribute("textContent"))

    def test_17_licences_are_shown_in_the_page(self):
        self.driver.get(self.url)
        self.assert_licences_shown()
        self.driver.get(self.url)

    def test_11_one_file_opened_from_disk(self):
        # d88ext.html alone in an empty folder, opened as a file (no server):
        # it works as the served page does, with nothing fetched but itself.
        # index.html opened the same way says what to do.
        driver = self.driver
        with tempfile.TemporaryDirectory() as folder:
            for name in ("d88ext.html", "index.html"):
                with open(os.path.join(PAGE, name), "rb") as f, \
                        open(os.path.join(folder, name), "wb") as out:
                    out.write(f.read())
            try:
                driver.get("file://" + os.path.join(folder, "index.html"))
                WebDriverWait(driver, 10).until(
                    lambda d: "d88ext.html" in self.text("not-started"))
                self.assertTrue(driver.find_element(By.ID, "not-started").is_displayed())
                os.remove(os.path.join(folder, "index.html"))
                driver.get("file://" + os.path.join(folder, "d88ext.html"))
                self.assertFalse(driver.find_element(By.ID, "not-started").is_displayed())
                self.assertEqual(os.listdir(folder), ["d88ext.html"])
                self.assertEqual(self.open_image(SAMPLE8), "done", self.text("status"))
                self.assert_same_as_native(SAMPLE8)
                hashes = {row[5] for row in self.table("files") if row[4]}
                self.assertNotIn("—", hashes)
                urls = driver.execute_script(
                    "return performance.getEntriesByType('resource').map(e => e.name)")
                self.assertEqual([u for u in urls if not u.startswith(("data:", "blob:"))], [])
                self.assert_licences_shown()
            finally:
                driver.get(self.url)


    def test_12_offline_after_the_first_visit(self):
        # The service worker keeps the page's files: with the network cut
        # (Chromium's emulation), the page loads and reads an image as
        # before. The manifest makes it an app to install.
        driver = self.driver
        driver.get(self.url)
        WebDriverWait(driver, 30).until(
            lambda d: d.execute_script("return navigator.serviceWorker.controller !== null"))
        manifest = driver.execute_async_script(
            "const done = arguments[0];"
            "fetch('manifest.webmanifest').then(r => r.json()).then(done)")
        self.assertEqual(manifest["display"], "standalone")
        self.assertTrue(manifest["name"] and manifest["start_url"])
        for icon in manifest["icons"]:
            with open(os.path.join(PAGE, icon["src"]), "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            size = int.from_bytes(head[16:20], "big")
            self.assertEqual(icon["sizes"], f"{size}x{size}")
        self.assertEqual(sorted(i["sizes"] for i in manifest["icons"]), ["192x192", "512x512"])
        driver.execute_cdp_cmd("Network.enable", {})
        try:
            driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            self.assertFalse(driver.execute_script("return navigator.onLine"))
            driver.get(self.url + "?offline")
            self.assertEqual(self.open_image(SAMPLE8), "done", self.text("status"))
            self.assert_same_as_native(SAMPLE8)
        finally:
            driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
            driver.get(self.url)


    def test_13_when_the_pages_own_files_cannot_load(self):
        # A server that has lost the worker's script, then the page's own
        # (a copy of the page without them, on another port: no service
        # worker of the first one answers): the page says what failed, never
        # blaming the image.
        driver = self.driver
        with tempfile.TemporaryDirectory() as folder:
            shutil.copytree(PAGE, folder, dirs_exist_ok=True)
            server = http.server.ThreadingHTTPServer(
                ("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
            threading.Thread(target=server.serve_forever, daemon=True).start()
            url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
            driver.execute_cdp_cmd("Network.enable", {})
            driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
            try:
                # The programs' WebAssembly gone: the page's files are to
                # blame, not the image, and no build advice is shown.
                for name in ("d88web.wasm", "sw.js"):
                    os.remove(os.path.join(folder, name))
                driver.get(url)
                self.assertEqual(self.open_image(SAMPLE8), "error")
                status = self.text("status")
                self.assertIn("the page's own files could not load", status)
                self.assertIn("Reload the page", status)
                self.assertNotIn("this file", status)
                self.assertNotIn("ASSERTIONS", status)
                os.remove(os.path.join(folder, "worker.js"))
                driver.get(url)
                self.assertEqual(self.open_image(SAMPLE8), "error")
                status = self.text("status")
                self.assertIn("could not start its worker", status)
                self.assertIn("Reload the page", status)
                self.assertNotIn("undefined", status)
                os.remove(os.path.join(folder, "app.js"))
                driver.get(url)
                self.assertTrue(driver.find_element(By.ID, "not-started").is_displayed())
                self.assertIn("its scripts could not load",
                              " ".join(self.text("not-started").split()))
            finally:
                server.shutdown()
                driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": False})
                driver.get(self.url)
                # Its 404s are this test's, not the page's.
                driver.get_log("browser")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
