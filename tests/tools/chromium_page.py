"""A page open in Debian's Chromium (headless, real time), driven over its
DevTools socket: evaluate script in it, resize it, screenshot it, print it.

    with Chromium_Page("file:///tmp/a.html", width=1400) as page:
        page.wait_for("document.body.dataset.drawn === 'yes'")
        height = page.evaluate("document.body.scrollHeight")
"""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import websocket  # Debian's python3-websocket


class Chromium_Page:
    def __init__(self, url, width=1400, height=900, timeout=60, flags=()):
        self.url, self.width, self.height, self.timeout = url, width, height, timeout
        self.flags = list(flags)
        self.folder = tempfile.mkdtemp(prefix="nqx-chromium-")
        self.process = None
        self.socket = None
        self.next_id = 0

    def __enter__(self):
        command = [shutil.which("chromium") or "chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                   "--no-first-run", "--hide-scrollbars", "--remote-debugging-port=0",
                   "--user-data-dir=" + self.folder, "--window-size=%d,%d" % (self.width, self.height)] + self.flags + [self.url]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.folder, "DevToolsActivePort")
        deadline = time.monotonic() + self.timeout
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("chromium gave no DevTools port")
            time.sleep(0.05)
        port = open(port_file).read().split()[0]
        target = None
        while target is None:
            if time.monotonic() > deadline:
                raise RuntimeError("chromium opened no page")
            with urllib.request.urlopen("http://127.0.0.1:%s/json" % port, timeout=10) as r:
                pages = [t for t in json.load(r) if t.get("type") == "page"]
            target = pages[0] if pages else None
            if target is None:
                time.sleep(0.05)
        self.socket = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=self.timeout,
                                                  suppress_origin=True)
        return self

    def __exit__(self, *exc):
        if self.socket is not None:
            self.socket.close()
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def wait_for(self, expression, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            try:
                if self.evaluate(expression):
                    return
            except RuntimeError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("never true: " + expression)
            time.sleep(0.1)

    def resize(self, width, height=900):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=width < 600)

    def settle(self):
        """Two frames drawn: what a resize set off (charts redraw on one) is on screen."""
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")

    def tall(self):
        """The viewport as tall as the page, so that all of it is drawn; the old size back."""
        size = self.evaluate("[document.documentElement.clientWidth, innerHeight, document.documentElement.scrollHeight]")
        self.resize(size[0], size[2])
        self.settle()
        return size

    def screenshot(self, path, full_page=True):
        params = {"format": "png"}
        size = self.tall() if full_page else None
        if full_page:
            params["clip"] = {"x": 0, "y": 0, "width": size[0], "height": size[2], "scale": 1}
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", **params)["data"]))
        if size:
            self.resize(size[0], size[1])

    def screenshot_of(self, selector, path):
        """Only the element the selector names."""
        size = self.tall()
        box = self.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                            " return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()" % json.dumps(selector))
        clip = {"x": box[0], "y": box[1], "width": box[2], "height": box[3], "scale": 1}
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.captureScreenshot", format="png", clip=clip)["data"]))
        self.resize(size[0], size[1])

    def pdf(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("Page.printToPDF", printBackground=True, preferCSSPageSize=True)["data"]))
