"""Headless Chromium driven through the DevTools protocol on a pipe, with the
page's folder served on 127.0.0.1: enough of the protocol to open the page,
click, press keys, hand files to an <input type=file> and read what the page
says. Python's standard library only."""

import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


class PageError(Exception):
    pass


def serve(folder):
    """Serves `folder` on 127.0.0.1 at a free port; returns (server, base URL)."""
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, 'http://127.0.0.1:%d/' % server.server_address[1]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Browser:
    """One headless Chromium with a fresh profile under `work` (removed at close),
    on the cores `cpus` (all of them by default)."""

    def __init__(self, work, extra_flags=(), cpus=None):
        os.makedirs(work, exist_ok=True)
        self.profile = tempfile.mkdtemp(prefix='profile-', dir=work)
        exe = shutil.which('chromium') or shutil.which('chromium-browser')
        if exe is None:
            raise PageError('no chromium to run the page in (make deps installs it)')
        args = [exe, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--window-size=1200,1000', '--user-data-dir=' + self.profile, '--remote-debugging-pipe', *extra_flags]
        if os.geteuid() == 0:
            args.append('--no-sandbox')  # Chromium's sandbox refuses to run as root
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def pipes():  # the browser reads commands on fd 3 and answers on fd 4
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)
            if cpus:
                os.sched_setaffinity(0, cpus)

        # Its crash reports and settings stores go under the profile too, not the user's home. Its
        # temporary files (the singleton's socket among them) go to a folder of their own in the
        # temporary folder (build/host/tmp under make test), removed at close. A socket's path may
        # not be longer than 107 bytes, which a deep tree's temporary folder can be: then the
        # folder is made in /tmp instead.
        socket_path = len('/kuvo-chromium-xxxxxxxx/.org.chromium.Chromium.xxxxxx/SingletonSocket')
        short = len(tempfile.gettempdir()) + socket_path <= 107
        self.tmp = tempfile.mkdtemp(prefix='kuvo-chromium-', dir=None if short else '/tmp')
        env = dict(os.environ, HOME=self.profile, TMPDIR=self.tmp,
                   XDG_CONFIG_HOME=os.path.join(self.profile, 'config'), XDG_CACHE_HOME=os.path.join(self.profile, 'cache'))
        self.process = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=pipes, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b''
        self.events = []

    def close(self):
        try:
            self.send('Browser.close')
        except (PageError, OSError):
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def read_message(self):
        while b'\0' not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise PageError('chromium closed its DevTools pipe')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def send(self, method, session=None, **params):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params}
        if session:
            message['sessionId'] = session
        os.write(self.to_browser, json.dumps(message).encode() + b'\0')
        while True:
            answer = self.read_message()
            if answer.get('id') == self.next_id:
                if 'error' in answer:
                    raise PageError('%s: %s' % (method, answer['error'].get('message')))
                return answer.get('result', {})
            self.events.append(answer)

    def open(self, url):
        target = self.send('Target.createTarget', url='about:blank')['targetId']
        session = self.send('Target.attachToTarget', targetId=target, flatten=True)['sessionId']
        page = Page(self, target, session)
        page.send('Runtime.enable')
        page.send('Page.enable')
        page.send('Page.navigate', url=url)
        return page


class Page:
    def __init__(self, browser, target, session):
        self.browser = browser
        self.target = target
        self.session = session

    def close(self):
        self.browser.send('Target.closeTarget', targetId=self.target)

    def send(self, method, **params):
        result = self.browser.send(method, self.session, **params)
        self.check_errors()
        return result

    def check_errors(self):
        """An exception thrown in the page fails the test with its text."""
        for event in self.browser.events:
            if event.get('method') == 'Runtime.exceptionThrown' and event.get('sessionId') == self.session:
                details = event['params']['exceptionDetails']
                text = details.get('exception', {}).get('description') or details.get('text')
                raise PageError('the page threw: %s' % text)
        self.browser.events.clear()

    def eval(self, expression):
        result = self.send('Runtime.evaluate', expression=expression, returnByValue=True, awaitPromise=True)
        if 'exceptionDetails' in result:
            raise PageError('%s: %s' % (expression, result['exceptionDetails'].get('exception', {}).get('description')))
        return result['result'].get('value')

    def wait_for(self, expression, what, timeout=120):
        """Until `expression` is truthy; `timeout` seconds of wall time guard against a hang only."""
        end = time.monotonic() + timeout
        while True:
            value = self.eval(expression)
            if value:
                return value
            if time.monotonic() > end:
                raise PageError('waited %d s for %s; the page says: %s' %
                                (timeout, what, self.eval('JSON.stringify({state: kuvo.state, message: kuvo.message, '
                                                          'time: kuvo.time, status: document.getElementById("status").textContent})')))
            time.sleep(0.02)

    def click(self, x, y):
        """A mouse click at the page's point (x, y), as a user's (a trusted gesture)."""
        for kind in ('mousePressed', 'mouseReleased'):
            self.send('Input.dispatchMouseEvent', type=kind, x=x, y=y, button='left', clickCount=1)

    def mouse(self, kind, x, y):
        self.send('Input.dispatchMouseEvent', type=kind, x=x, y=y, button='left', clickCount=1)

    def key(self, kind, code, key):
        self.send('Input.dispatchKeyEvent', type=kind, code=code, key=key)

    def center(self, selector):
        box = self.eval('(() => { const r = document.querySelector(%s).getBoundingClientRect(); '
                        'return [r.left + r.width / 2, r.top + r.height / 2]; })()' % json.dumps(selector))
        return box

    def set_files(self, selector, paths):
        root = self.send('DOM.getDocument')['root']['nodeId']
        node = self.send('DOM.querySelector', nodeId=root, selector=selector)['nodeId']
        self.send('DOM.setFileInputFiles', nodeId=node, files=[os.path.abspath(p) for p in paths])
