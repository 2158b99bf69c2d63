#!/usr/bin/env python3
"""Runs the shell examples of README.md and docs/*.md as a reader runs them: in a fresh copy
of the demo's directory, with the build tree's commands on PATH and, where the page asks, an
emulated line of three units beside them (as `scripts/demo --line 3` starts it).

An example is a code block (indented or fenced) right after a mark in the page's source:

    <!-- example: line, exit 1 -->

`line`: it needs the emulated line; `station`: a station serves its web face on the emulated
line, in the example's directory, once it has given the line's three verdicts (the page's
`127.0.0.1:8080` stands for its address); `given FILE as PATH`: the field log
tests/field-logs/FILE is copied to PATH in the example's directory first; `exit N`: its last
command exits N (every other command exits 0); `continues`: it runs in the directory the page's
previous example left, not in a fresh copy; `skip: REASON`: it is not run, and the reason is
listed. In a block whose lines
start with `$ `, those are the commands and the lines below each one are its output, which
must show among what the command prints; otherwise every line is a command. A block without
a mark that looks like a command (a `$ ` line, or a line that starts with one of the
package's commands or scripts) is an error, so that no new example goes untried.

Usage: doc_examples.py SOURCE_DIR BUILD_DIR DEMO_PROGRAM LINE_PROGRAM
"""

import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MARK = re.compile(r'^\s*<!--\s*example:\s*(.*?)\s*-->\s*$')
LOOKS_LIKE_COMMAND = re.compile(r'^(\$ |(firmware-line-|boot-)\S|scripts/|\.ci/|"\$CLONE"/'
                                r'|(export|cd|printf|chmod|curl|sudo|cmake|cp|mkdir|sed|man) )')
# a failure log's name as the demo and the command make it: the page's stands for this run's
LOG_NAME = re.compile(r'Log/\d\d-\d\d-\d\d \d\d-\d\d-\d\dlog\.txt')
PAGE_DEMO_DIR = '/tmp/demo'
# the station's address as the pages write it; an example's station serves on a free port
PAGE_STATION_ADDRESS = '127.0.0.1:8080'
# what the README has a station's settings file say on the emulated line
STATION_SETTINGS = '[STATION]\nPorts=1-1.*\nBinPath=sample-firmware.bin\n'
COMMAND_TIMEOUT = 120


class Example:
    def __init__(self, page, line, mark, lines):
        self.page, self.line, self.lines = page, line, lines
        self.skip = None
        self.needs_line = False
        self.needs_station = False
        self.given = []  # (field log, path in the example's directory)
        self.continues = False
        self.exit_code = 0
        for word in [w.strip() for w in mark.split(',')]:
            if not word:
                continue
            if word.startswith('skip:'):
                self.skip = mark.split('skip:', 1)[1].strip()
                break
            elif word == 'line':
                self.needs_line = True
            elif word == 'station':
                self.needs_line = self.needs_station = True
            elif re.fullmatch(r'given \S+ as .+', word):
                name, path = re.fullmatch(r'given (\S+) as (.+)', word).groups()
                self.given.append((name, path))
            elif word == 'continues':
                self.continues = True
            elif re.fullmatch(r'exit \d+', word):
                self.exit_code = int(word.split()[1])
            else:
                raise ValueError(f'{page}:{line}: unknown word "{word}" in the example mark')

    def commands(self):
        """(line number, command, shown output lines) in the block's order"""
        transcript = any(text.startswith('$ ') for _, text in self.lines)
        result = []
        pending = None
        for number, text in self.lines:
            if pending is not None:  # a command continued on the next line
                pending[1] += '\n' + text
                if not text.endswith('\\'):
                    pending = None
                continue
            if transcript and not text.startswith('$ '):
                if result:
                    result[-1][2].append(text)
                continue
            command = text[2:] if transcript else text
            result.append([number, command, []])
            if command.endswith('\\'):
                pending = result[-1]
        return result


def code_blocks(text):
    """(first line number, [(line number, text)], mark or None) of each code block"""
    lines = text.split('\n')
    blocks = []
    i = 0
    while i < len(lines):
        fence = re.match(r'^(\s*)```', lines[i])
        indent = re.match(r'^(\s*)    \S', lines[i]) if i == 0 or not lines[i - 1].strip() else None
        if not fence and not indent:
            i += 1
            continue
        # the mark: the nearest line above that is not blank
        above = i - 1
        while above >= 0 and not lines[above].strip():
            above -= 1
        mark = MARK.match(lines[above]) if above >= 0 else None
        body = []
        if fence:
            j = i + 1
            while j < len(lines) and not lines[j].strip().startswith('```'):
                body.append((j + 1, lines[j][len(fence.group(1)):]))
                j += 1
            j += 1
        else:
            margin = len(indent.group(1)) + 4
            j = i
            while j < len(lines) and (not lines[j].strip() or lines[j].startswith(' ' * margin)):
                j += 1
            body = [(k + 1, lines[k][margin:]) for k in range(i, j) if lines[k].strip()]
        blocks.append((i + 1, body, mark.group(1) if mark else None))
        i = j
    return blocks


def normalised(text, demo_dirs, home):
    """a line with what differs from run to run masked: the same for the page and the program"""
    for directory in demo_dirs:
        text = text.replace(directory, PAGE_DEMO_DIR)
    text = text.replace(home, '<home>')
    text = re.sub(r'/root\b|/home/[^/\s]+', '<home>', text)
    host = socket.gethostname()
    if host != 'vm':
        text = re.sub(r'\b' + re.escape(host) + r'\b', 'vm', text)
    text = re.sub(r'\d{2,4}-\d\d-\d\d[ T]\d\d[:-]\d\d[:-]\d\d(\.\d+)?Z?', '<time>', text)
    text = re.sub(r'\b[0-9a-f]{64}\b|\b[0-9a-f]{6,}…[0-9a-f]{6,}\b', '<sha256>', text)
    text = re.sub(r'\d+\.\d+', '#.#', text)
    return ' '.join(text.split())


def shown_line_found(expected, actual_lines):
    pattern = '.*'.join(re.escape(part) for part in expected.split('…'))
    return any(re.fullmatch(pattern, line) for line in actual_lines)


class Program:
    """a program run beside the examples, its output kept in a file to be read while it runs"""

    def start(self, arguments, **options):
        self.output = tempfile.TemporaryFile(mode='w+')
        self.process = subprocess.Popen(arguments, stdout=self.output, stderr=subprocess.STDOUT, text=True,
                                        **options)

    def said(self):
        self.output.seek(0)
        return self.output.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Line(Program):
    """boot-emulated-line --ports 3 --fault 3:wrong-model, as scripts/demo --line 3 starts it"""

    def __init__(self, program, tmp):
        environment = {k: v for k, v in os.environ.items() if k not in ('LD_PRELOAD', 'UMOCKDEV_DIR')}
        environment['TMPDIR'] = tmp
        self.start([program, '--ports', '3', '--fault', '3:wrong-model'], stdin=subprocess.PIPE, env=environment)
        self.environment = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.process.poll() is None:
            said = self.said()
            found = re.search(r'^export UMOCKDEV_DIR=(\S+) LD_PRELOAD=(\S+)$', said, re.M)
            if found and re.search(r'^ready:', said, re.M):
                self.environment = {'UMOCKDEV_DIR': found.group(1), 'LD_PRELOAD': found.group(2)}
                return
            time.sleep(0.1)
        raise RuntimeError('the emulated line did not start:\n' + self.said())

class Station(Program):
    """firmware-line-station --web on a free loopback port in DIRECTORY, on the emulated line,
    waited for until it has given the line's three verdicts"""

    def __init__(self, directory, environment):
        settings = os.path.join(directory, 'firmware-line-station.ini')
        if not os.path.exists(settings):
            with open(settings, 'w', encoding='utf-8') as f:
                f.write(STATION_SETTINGS)
        self.start(['firmware-line-station', '--web', '127.0.0.1:0'], cwd=directory, env=environment,
                   stdin=subprocess.DEVNULL)
        self.address = None
        deadline = time.monotonic() + COMMAND_TIMEOUT
        while time.monotonic() < deadline and self.process.poll() is None:
            said = self.said()
            found = re.search(r'at http://(127\.0\.0\.1:\d+)/', said)
            if found and len(re.findall(r'^1-1\.\d  \S+  (?:PASS|FAIL)', said, re.M)) >= 3:
                self.address = found.group(1)
                return
            time.sleep(0.2)
        said = self.said()
        self.stop()
        raise RuntimeError('the station did not serve the line\'s three verdicts:\n' + said)


def make_demo_directory(demo_program, directory, tmp):
    """the directory `scripts/demo --dir DIR` leaves where there is no display"""
    environment = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'LD_PRELOAD')}
    environment.update(QT_QPA_PLATFORM='offscreen', TMPDIR=tmp)
    run = subprocess.run([demo_program, '--unattended', '--dir', directory], env=environment,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    if run.returncode != 0:
        sys.exit('the demo did not make its directory:\n' + run.stdout)


def run_example(example, directory, demo, environment, home, station_address=None):
    """the faults found, one message each"""
    faults = []
    commands = example.commands()
    logs = sorted(glob.glob(os.path.join(directory, 'Log', '*log.txt')), key=os.path.getmtime)
    for index, (number, command, shown) in enumerate(commands):
        written = command
        command = command.replace(PAGE_DEMO_DIR, directory)
        if station_address:
            command = command.replace(PAGE_STATION_ADDRESS, station_address)
        if logs:
            command = LOG_NAME.sub(lambda _: os.path.relpath(logs[0], directory), command)
        where = f'{example.page}:{number}: `{written}`'
        try:
            run = subprocess.run(['bash', '-c', command], cwd=directory, env=environment, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            faults.append(f'{where} did not end within {COMMAND_TIMEOUT} s')
            break
        expected = example.exit_code if index == len(commands) - 1 else 0
        actual_lines = [normalised(text, (directory, demo), home) for text in run.stdout.split('\n')]
        missing = [text for text in shown
                   if text.strip() != '…' and not shown_line_found(normalised(text, (), home), actual_lines)]
        if run.returncode != expected:
            faults.append(f'{where} exits {run.returncode}, the page says {expected}; it printed:\n{run.stdout}')
        elif missing:
            faults.append(f'{where} does not print what the page shows:\n  '
                          + '\n  '.join(missing) + f'\nit printed:\n{run.stdout}')
        if faults:
            break
    return faults


def main():
    source, build, demo_program, line_program = sys.argv[1:5]
    pages = [os.path.join(source, 'README.md')] + sorted(glob.glob(os.path.join(source, 'docs', '*.md')))
    faults = []
    examples = []
    for path in pages:
        page = os.path.relpath(path, source)
        with open(path, encoding='utf-8') as f:
            for first, body, mark in code_blocks(f.read()):
                if mark is not None:
                    try:
                        examples.append(Example(page, first, mark, body))
                    except ValueError as fault:
                        faults.append(str(fault))
                elif any(LOOKS_LIKE_COMMAND.match(text) for _, text in body):
                    faults.append(f'{page}:{first}: a block that looks like a command has no '
                                  '`<!-- example: ... -->` mark (docs/development.md says how to mark one)')

    work = tempfile.mkdtemp(prefix='doc-examples-', dir='/tmp')
    try:
        demo = os.path.join(work, 'demo')
        make_demo_directory(demo_program, demo, work)
        home = os.path.join(work, 'home')
        os.makedirs(os.path.join(home, '.config'))
        tools = [os.path.join(build, p) for p in ('tools/history', 'tools/flash', 'tools/release', 'station/window')]
        base = {k: v for k, v in os.environ.items() if k not in ('LD_PRELOAD', 'UMOCKDEV_DIR', 'DISPLAY')}
        base.update(PATH=':'.join(tools + [os.environ.get('PATH', '/usr/bin:/bin')]), HOME=home,
                    QT_QPA_PLATFORM='offscreen', TMPDIR=work)
        directory = None
        previous_page = None
        for number, example in enumerate(examples):
            name = f'{example.page}:{example.line}'
            if example.skip:
                print(f'skipped {name}: {example.skip}')
                continue
            if not (example.continues and example.page == previous_page and directory):
                directory = os.path.join(work, f'example-{number}')
                shutil.copytree(demo, directory, symlinks=True)
            previous_page = example.page
            for name_given, path in example.given:
                target = os.path.join(directory, path)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(os.path.join(source, 'tests', 'field-logs', name_given), target)
            environment = dict(base)
            line = station = None
            try:
                if example.needs_line:
                    line = Line(line_program, work)
                    environment.update(line.environment)
                if example.needs_station:
                    try:
                        station = Station(directory, environment)
                    except RuntimeError as fault:
                        faults.append(f'{name}: {fault}')
                        print(f'FAILED {name}: {fault}')
                        continue
                found = run_example(example, directory, demo, environment, home,
                                    station.address if station else None)
            finally:
                if station:
                    station.stop()
                if line:
                    line.stop()
            kind = 'on the emulated line' if example.needs_line else 'in the demo\'s directory'
            print(f'{"FAILED" if found else "ran"} {name} {kind}' + ''.join('\n  ' + f for f in found))
            sys.stdout.flush()
            faults += found
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if faults:
        print('\nexamples that do not run as written:\n' + '\n'.join(faults))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
