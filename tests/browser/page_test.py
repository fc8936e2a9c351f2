"""The page (build/web) in headless Chromium: it boots the board image to the
calibration screen, is calibrated by clicks on the LCD, takes keys from its
buttons and the computer's keyboard, plays sound, runs the demo as the
runner does, and refuses bad files with the runner's own messages.

    page_test.py --web build/web --runner build/release/vboard/apps/kuvo-run --work DIR
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

ARGS = None

# Marker cell of track k: column k % 4, row k / 4 (8 x 16 pixels).
MARKER_X = (50, 140, 220, 300)
MARKER_Y = (16, 76, 136, 196)
BLACK = 0  # as the canvas shows level 15
WHITE = 255


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.base = chromium.serve(ARGS.web)
        cls.browser = chromium.Browser(os.path.join(ARGS.work, 'chromium'))

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.shutdown()

    def open(self, query=''):
        page = self.browser.open(self.base + 'index.html' + query)
        page.wait_for('window.kuvo && kuvo.state !== "loading"', 'the board to start')
        self.assertEqual(page.eval('kuvo.state'), 'running', page.eval('kuvo.message'))
        return page

    # ---- what the canvas shows -------------------------------------------------

    @staticmethod
    def greys(x, y, w, h):
        """A script giving the canvas's grey values of the rectangle, row by row."""
        return ('Array.from(document.getElementById("lcd").getContext("2d").getImageData(%d, %d, %d, %d).data)'
                '.filter((v, i) => i %% 4 === 0)' % (x, y, w, h))

    def marker_white(self, k):
        return '%s.every((v) => v === %d)' % (self.greys(MARKER_X[k % 4], MARKER_Y[k // 4], 8, 16), WHITE)

    def marker_crossed(self, k):
        return '%s.some((v) => v === %d)' % (self.greys(MARKER_X[k % 4], MARKER_Y[k // 4], 8, 16), BLACK)

    def click_lcd(self, page, x, y):
        cx, cy = page.eval('(() => { const c = document.getElementById("lcd"); const r = c.getBoundingClientRect(); '
                           'return [r.left + c.clientLeft + (%d + 0.5) * c.clientWidth / 320, '
                           'r.top + c.clientTop + (%d + 0.5) * c.clientHeight / 240]; })()' % (x, y))
        page.click(cx, cy)

    def calibrate_by_hand(self, page):
        # Each target once it is drawn: the 4 x 4 squares in the corners, then the cross at the centre.
        for x, y, shown in ((0, 0, self.greys(0, 0, 4, 4)), (319, 239, self.greys(316, 236, 4, 4)),
                            (160, 120, self.greys(160, 115, 1, 11))):
            page.wait_for('%s.every((v) => v === %d)' % (shown, BLACK), 'the calibration target at %d,%d' % (x, y))
            self.click_lcd(page, x, y)
        page.wait_for(self.marker_crossed(15), 'the track screen drawn to its last marker')

    # ---- the cases -----------------------------------------------------------------

    def test_played_by_hand(self):
        page = self.open()
        page.wait_for('kuvo.console.includes("Kuvo Firmware 0.01")', 'the banner on the serial console')
        self.assertIn('Kuvo Firmware 0.01', page.eval('document.getElementById("console").textContent'))
        self.calibrate_by_hand(page)
        self.assertTrue(page.eval(self.marker_crossed(5)))

        # Track 5 on from its button, off again from its computer key (W), with a hold in between.
        page.click(*page.center('#key-5'))
        page.wait_for(self.marker_white(5), 'marker 5 white after a click on key 5')
        page.key('keyDown', 'KeyW', 'w')
        page.key('keyUp', 'KeyW', 'w')
        page.wait_for(self.marker_crossed(5), 'marker 5 crossed again after the W key')

        # The kick track playing, the sound started by its button: frames reach the line out.
        page.key('keyDown', 'Digit1', '1')
        page.key('keyUp', 'Digit1', '1')
        page.wait_for(self.marker_white(0), 'marker 0 white after the 1 key')
        page.click(*page.center('#sound'))
        page.wait_for('kuvo.audio.state === "on"', 'the sound to start')
        self.assertEqual(page.eval('kuvo.audio.rate'), 15625)
        played = page.wait_for('kuvo.audio.played > 15625 && kuvo.audio.played', 'a second of sound played')
        page.wait_for('kuvo.audio.played > %d' % played, 'the sound to go on')
        self.assertIn('sound on (15625 frames/s', page.eval('document.getElementById("status").textContent'))

        # A long press held on key 0's button opens its step editor, as a scenario dropped on the page checks.
        x, y = page.center('#key-0')
        page.mouse('mousePressed', x, y)
        page.wait_for('kuvo.time > %f' % (page.eval('kuvo.time') + 2.2), 'a press of 2.2 s')
        page.mouse('mouseReleased', x, y)
        check = os.path.join(ARGS.work, 'scenario', 'editor.kuvo')
        os.makedirs(os.path.dirname(check), exist_ok=True)
        with open(check, 'w') as f:
            f.write('wait until text "SALIR" at 122 196 timeout 2s\n')
        page.set_files('#files', [check])
        result = page.wait_for('kuvo.scenario && kuvo.scenario.state !== "running" && kuvo.scenario',
                               'the scenario on the editor')
        self.assertEqual(result['state'], 'passed', result['failures'])

    def test_says_so_when_it_cannot_keep_real_time(self):
        # Only the slow side: whether an unthrottled page keeps real time depends on the machine.
        page = self.open()
        page.send('Emulation.setCPUThrottlingRate', rate=200)  # a machine far too slow for the board
        page.wait_for('kuvo.behind', 'the page to see it falls behind', timeout=240)
        self.assertLess(page.eval('kuvo.speed'), 1)
        self.assertIn('this tab cannot keep real time', page.eval('document.getElementById("status").textContent'))

    def runner(self, *args):
        """kuvo-run's exit status and its first line of errors, run in the work folder."""
        done = subprocess.run([ARGS.runner, *args, '--quiet'], cwd=ARGS.work, capture_output=True, text=True)
        return done.returncode, done.stderr.splitlines()[0] if done.stderr else ''

    def test_demo_as_the_runner_plays_it(self):
        out = os.path.join(ARGS.work, 'demo-out')
        shutil.rmtree(out, ignore_errors=True)
        status, _ = self.runner(os.path.join(ARGS.web, 'scenarios', 'demo.kuvo'), '--cpu', 'arm',
                                '--elf', os.path.join(ARGS.web, 'kuvo.elf'), '--out', out)
        self.assertEqual(status, 0)
        with open(os.path.join(out, 'summary.json')) as f:
            summary = json.load(f)

        page = self.open('?pace=max&scenario=scenarios/demo.kuvo')
        result = page.wait_for('kuvo.scenario && kuvo.scenario.state !== "running" && kuvo.scenario',
                               'the demo to end', timeout=240)
        self.assertEqual(result['state'], 'passed', result['failures'])
        self.assertEqual(result['failures'], [])
        self.assertTrue(all(check['ok'] for check in result['checks']))
        # The same machine: the run ends at the same instant of board time.
        self.assertEqual(result['virtual_time_s'], summary['virtual_time_s'])
        shown = page.eval('Array.from(document.querySelectorAll("#checks li")).map((li) => li.textContent)')
        self.assertEqual(shown, [check['name'] for check in result['checks']])
        self.assertIn('scenario/demo.kuvo:26: wait until marker 0 on', shown)

    def test_bad_files_refused_as_the_runner_refuses_them(self):
        # Each file as the page names it (its kind's folder), and the runner's option for it.
        cases = [
            ('elf/broken.elf', b'\x7fELF\x01\x01\x01' + bytes(9), ['--elf']),
            ('elf/empty.elf', b'', ['--elf']),
            ('kit/short.bin', bytes(1000), ['--kit']),
            ('wallpaper/noise.png', b'\x89PNG\r\n\x1a\n' + bytes(40), ['--wallpaper']),
            ('scenario/typo.kuvo', b'calibrate\npres 5\n', []),
        ]
        page = self.open()
        for name, content, option in cases:
            with self.subTest(name):
                path = os.path.join(ARGS.work, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'wb') as f:
                    f.write(content)
                status, expected = self.runner(*option, name, '--cpu', 'arm', '--seconds', '1',
                                               '--out', os.path.join(ARGS.work, 'refused-out'))
                self.assertEqual(status, 2)
                time_before = page.eval('kuvo.time')
                page.eval('kuvo.message = ""')
                page.set_files('#files', [path])
                message = page.wait_for('kuvo.message', 'the page to refuse ' + name)
                self.assertEqual(message, expected)
                self.assertEqual(page.eval('document.getElementById("message").textContent'), expected)
                # The board before goes on.
                page.wait_for('kuvo.state === "running" && kuvo.time > %f' % (time_before + 0.2), 'the board to run on')

    def test_a_scenario_reading_a_sound_file_says_the_page_reads_none(self):
        page = self.open()
        folder = os.path.join(ARGS.work, 'scenario')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'record.kuvo'), 'w') as f:
            f.write('calibrate\ninput drums.wav\n')
        shutil.copy(os.path.join(ARGS.web, 'sounds.bin'), os.path.join(folder, 'drums.wav'))
        page.set_files('#files', [os.path.join(folder, 'drums.wav'), os.path.join(folder, 'record.kuvo')])
        self.assertEqual(page.wait_for('kuvo.message', 'the page to refuse the scenario'),
                         'scenario/record.kuvo:2: input: scenario/drums.wav: sound files are not read in the page '
                         '(it is built without libsndfile)')


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--web', required=True, help='the page\'s folder (make web builds build/web)')
    parser.add_argument('--runner', required=True, help='kuvo-run, whose answers the page must give')
    parser.add_argument('--work', required=True, help='a folder for the browser\'s profile and the files it is handed')
    ARGS, rest = parser.parse_known_args()
    ARGS.web = os.path.abspath(ARGS.web)
    ARGS.runner = os.path.abspath(ARGS.runner)
    ARGS.work = os.path.abspath(ARGS.work)
    for needed in ('index.html', 'kuvo_board.wasm', 'kuvo.elf'):
        if not os.path.exists(os.path.join(ARGS.web, needed)):
            sys.exit('%s: no %s there (make web builds the page)' % (ARGS.web, needed))
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
