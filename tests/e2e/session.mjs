// The desktop session the tests run in. Given one (DISPLAY and DBUS_SESSION_BUS_ADDRESS, as
// scripts/test gives them with xvfb-run and dbus-run-session), the tests use it; otherwise this test
// file's process starts its own X server (Xvfb) and D-Bus session bus, private to it and ended
// with it, so that a plain `npm test` runs every test too.
import {spawn} from 'node:child_process';
import {closeSync, mkdtempSync, openSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

// Runs "$@" for as long as both it and the shell's standard input last, and ends with its status.
const tie = `
command -v "$1" >/dev/null || exit 127
exec 3<&0
"$@" </dev/null 3<&- &
program=$!
(while read -r _; do :; done; kill "$program" 2>/dev/null) <&3 &
exec 3<&-
wait "$program"
`;

// Starts `argv` under a shell that ends it once its standard input, a pipe from this process,
// closes: when this process exits, also when it is killed. Resolves to the first line the program
// prints on its standard output; rejects, with what it printed, when it ends first or prints
// nothing within `ms`.
function startTied(what, argv, ms = 30000) {
  const logDir = mkdtempSync(join(tmpdir(), 'corvane-e2e-session-'));
  const logFile = join(logDir, 'log');
  const log = openSync(logFile, 'w');
  const child = spawn('sh', ['-c', tie, 'sh', ...argv], {stdio: ['pipe', 'pipe', log]});
  closeSync(log);
  const printed = () => {
    const text = readFileSync(logFile, 'utf8').trim();
    rmSync(logDir, {recursive: true, force: true});
    return text ? `, having printed:\n${text}` : ', having printed nothing';
  };
  return new Promise((resolveLine, reject) => {
    let out = '';
    const fail = (why) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`the end-to-end tests need ${what}: ${argv[0]} ${why}${printed()}`));
    };
    const timer = setTimeout(() => fail(`gave nothing within ${ms / 1000} s`), ms);
    child.on('exit', (code) => fail(code === 127 ? 'is not installed' : `ended with status ${code}`));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const newline = out.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      // Held open, unreferenced: the tests' process ends when its work does, and the pipe with it.
      child.stdin.unref();
      child.stdout.unref();
      child.unref();
      rmSync(logDir, {recursive: true, force: true});
      resolveLine(out.slice(0, newline));
    });
  });
}

if (!process.env.DISPLAY) {
  // -noreset: Xvfb would otherwise reset when its last client leaves and refuse a program starting meanwhile.
  const xvfb = ['Xvfb', '-displayfd', '1', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1280x800x24'];
  process.env.DISPLAY = `:${await startTied('an X server (DISPLAY is not set)', xvfb)}`;
}
if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  const daemon = ['dbus-daemon', '--session', '--nofork', '--print-address=1'];
  process.env.DBUS_SESSION_BUS_ADDRESS = await startTied(
    'a D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)',
    daemon,
  );
}
