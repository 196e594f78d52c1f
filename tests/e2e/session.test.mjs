// The session a run without one starts for itself: an X server and a bus that end with the tests'
// process, also when it is killed, and a clear failure where one cannot be started.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {after, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {until} from './harness.mjs';

const session = join(dirname(fileURLToPath(import.meta.url)), 'session.mjs');
const bare = {...process.env};
delete bare.DISPLAY;
delete bare.DBUS_SESSION_BUS_ADDRESS;

// A node process that takes its session from session.mjs, prints it and waits until killed.
function holder(env = bare) {
  const child = spawn(
    process.execPath,
    ['--input-type=module', '-e', `await import(${JSON.stringify(session)});
      console.log(JSON.stringify([process.env.DISPLAY, process.env.DBUS_SESSION_BUS_ADDRESS]));
      setInterval(() => {}, 1000);`],
    {env, stdio: ['ignore', 'pipe', 'pipe']},
  );
  const run = {child, stdout: '', stderr: '', exited: null};
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  child.on('exit', (code) => (run.exited = {code}));
  return run;
}

describe('a run without a session', () => {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-e2e-session-test-'));
  after(() => rmSync(scratch, {recursive: true, force: true}));

  test('gets an X server and a bus of its own that end when its process is killed', async () => {
    const run = holder();
    const [display, address] = JSON.parse(await until(() => run.stdout.split('\n')[0], 30000, 'the session'));
    const socket = `/tmp/.X11-unix/X${display.slice(1)}`;
    const busSocket = /unix:path=([^,]+)/.exec(address)?.[1];
    assert.ok(existsSync(socket), socket);
    assert.ok(busSocket && existsSync(busSocket), address);
    run.child.kill('SIGKILL');
    await until(() => !existsSync(socket) && !existsSync(busSocket), 10000, 'the X server and the bus gone');
  });

  // A PATH with the shell and, where given, a stand-in for Xvfb.
  function pathWith(name, xvfb) {
    const bin = join(scratch, name);
    mkdirSync(bin);
    symlinkSync('/bin/sh', join(bin, 'sh'));
    if (xvfb) {
      writeFileSync(join(bin, 'Xvfb'), xvfb);
      chmodSync(join(bin, 'Xvfb'), 0o755);
    }
    return bin;
  }

  const cases = [
    ['not installed', undefined, 'Xvfb is not installed, having printed nothing'],
    [
      'ending at start',
      '#!/bin/sh\necho "Fatal server error: no screens found" >&2\nexit 1\n',
      'Xvfb ended with status 1, having printed:\nFatal server error: no screens found',
    ],
  ];
  for (const [name, xvfb, said] of cases) {
    test(`fails saying why with an X server ${name}`, async () => {
      const run = holder({...bare, PATH: pathWith(name.replaceAll(' ', '-'), xvfb)});
      await until(() => run.exited, 30000, 'the process to end');
      assert.notEqual(run.exited.code, 0);
      assert.ok(run.stderr.includes(`the end-to-end tests need an X server (DISPLAY is not set): ${said}`), run.stderr);
    });
  }
});
