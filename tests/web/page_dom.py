#!/usr/bin/python3
"""Opens a page in headless Chromium and waits, without reloading it, until its DOM holds every
text given; then writes the DOM and a screenshot. Chromium is driven through its debugging pipe
(file descriptors 3 and 4, JSON messages ending in NUL), so no port is opened for it.

Usage: page_dom.py CHROMIUM URL DOM_FILE PNG_FILE TEXT...
Exits 0 when every TEXT showed within 90 s, 1 when not (the DOM is written anyway)."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, program, url):
        self.profile = tempfile.TemporaryDirectory()
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        def give_pipes():
            # in the child: its ends as descriptors 3 and 4, whatever numbers they had here
            reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [program, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + self.profile.name, "--window-size=1000,700", "--remote-debugging-pipe", url],
            close_fds=False, preexec_fn=give_pipes, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def call(self, method, params=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                piece = os.read(self.from_browser, 1 << 20)
                if not piece:
                    raise RuntimeError("the browser went away")
                self.buffer += piece
            raw, _, self.buffer = self.buffer.partition(b"\0")
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def attach(self):
        for _ in range(100):
            pages = [t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page"]
            if pages:
                self.session = self.call("Target.attachToTarget",
                                         {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
                return
            time.sleep(0.1)
        raise RuntimeError("no page")

    def evaluate(self, expression):
        return self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})["result"].get("value")

    def close(self):
        self.process.kill()
        self.process.wait()


def main():
    program, url, dom_file, png_file = sys.argv[1:5]
    texts = sys.argv[5:]
    browser = Browser(program, url)
    try:
        browser.attach()
        dom = ""
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            dom = browser.evaluate("document.documentElement.outerHTML") or ""
            if all(text in dom for text in texts):
                break
            time.sleep(0.25)
        with open(dom_file, "w", encoding="utf-8") as f:
            f.write(dom)
        shot = browser.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(png_file, "wb") as f:
            f.write(base64.b64decode(shot))
        return 0 if all(text in dom for text in texts) else 1
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
