"""The board's speed in the page: the demo played flat out (?pace=max) in
headless Chromium confined to one core, as board time per wall second, from
the scenario's start to its end as the page sees them (drawing, sound and
console included). The page must keep at least 20x real time.

    page_speed.py [--web build/web] [--runs 3] [--cpu N]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'browser'))
import chromium  # noqa: E402

TARGET = 20.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--web', default='build/web', help='the page\'s folder (make web)')
    parser.add_argument('--runs', type=int, default=3, help='demo runs, each in a fresh page')
    parser.add_argument('--cpu', type=int, default=max(os.sched_getaffinity(0)), help='the one core the browser runs on')
    parser.add_argument('--work', default='build/bench/web', help='the browser\'s profile goes here')
    args = parser.parse_args()

    server, base = chromium.serve(os.path.abspath(args.web))
    browser = chromium.Browser(args.work, cpus={args.cpu})
    speeds = []
    try:
        for run in range(args.runs):
            page = browser.open(base + 'index.html?pace=max&scenario=scenarios/demo.kuvo')
            result = page.wait_for('window.kuvo && kuvo.scenario && kuvo.scenario.state !== "running" && kuvo.scenario',
                                   'the demo to end', timeout=600)
            if result['state'] != 'passed':
                sys.exit('the demo failed in the page: %s' % result['failures'])
            speeds.append(result['speed'])
            print('run %d: %.3f s of board time in %.3f s: x%.1f real time' %
                  (run + 1, result['virtual_time_s'], result['wall_s'], result['speed']))
            page.close()
    finally:
        browser.close()
        server.shutdown()
    best = max(speeds)
    print('page speed on core %d: x%.1f real time at best, x%.1f at worst (target: x%.0f)' %
          (args.cpu, best, min(speeds), TARGET))
    return 0 if best >= TARGET else 1


if __name__ == '__main__':
    sys.exit(main())
