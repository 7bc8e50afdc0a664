// A real Mosquitto for the gateway suites: each suite starts its own, with
// a config of its own in a temporary folder, on a free port of 127.0.0.1;
// `skip` says why there is none (no mosquitto binary).
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const BINARIES = ['/usr/sbin/mosquitto', '/usr/local/sbin/mosquitto'];
const binary = BINARIES.find((file) => fs.existsSync(file))
  ?? (spawnSync('sh', ['-c', 'command -v mosquitto'], { encoding: 'utf8' }).stdout.trim() || null);
const skip = binary === null
  && 'no mosquitto binary (Debian\'s mosquitto package: bash scripts/prerequisites.sh build)';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once something accepts connections on the port; rejects when
// the broker exited or nothing listened within 10 s.
async function listening(port, child) {
  const deadline = Date.now() + 10000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`mosquitto exited with ${child.exitCode}`);
    if (Date.now() > deadline) throw new Error(`mosquitto did not listen on port ${port} within 10 s`);
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/**
 * A broker: { url, port, start(), stop(), pause(), resume(), log() }; with `users` ({ name:
 * password }) it lets in only those, by a password file of
 * mosquitto_passwd. stop() ends it with
 * SIGTERM and resolves once it exited; start() runs it again on the same
 * port, with what it kept (the retained messages, the sessions of clients
 * that asked for one, their queued messages) saved and restored, unless
 * `persistence` is false (as Mosquitto's own default is).
 */
async function startBroker({ users = null, persistence = true } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tevra-mosquitto-'));
  const port = await freePort();
  const config = path.join(folder, 'mosquitto.conf');
  const logFile = path.join(folder, 'mosquitto.log');
  const passwords = path.join(folder, 'passwords');
  for (const [name, password] of Object.entries(users ?? {})) {
    const made = spawnSync(path.join(path.dirname(binary), '..', 'bin', 'mosquitto_passwd'),
      [...(fs.existsSync(passwords) ? [] : ['-c']), '-b', passwords, name, password], { encoding: 'utf8' });
    if (made.status !== 0) throw new Error(`mosquitto_passwd failed: ${made.stderr}`);
  }
  fs.writeFileSync(config, [
    `listener ${port} 127.0.0.1`,
    // Run as root, it would become the mosquitto user, who cannot read this
    // folder; as anyone else it stays who it is anyway.
    `user ${os.userInfo().username}`,
    ...(users === null ? ['allow_anonymous true'] : ['allow_anonymous false', `password_file ${passwords}`]),
    `persistence ${persistence}`,
    `persistence_location ${folder}/`,
    `log_dest file ${logFile}`,
    'log_type error',
    'log_type warning',
    'log_type notice',
    '',
  ].join('\n'));
  let child = null;
  const broker = {
    port,
    url: `mqtt://127.0.0.1:${port}`,
    async start() {
      child = spawn(binary, ['-c', config], { stdio: 'ignore' });
      await listening(port, child);
    },
    async stop() {
      if (child === null || child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
    // Freezes the broker (SIGSTOP): its connections stay open, unanswered.
    pause: () => child.kill('SIGSTOP'),
    resume: () => child.kill('SIGCONT'),
    log: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : ''),
    async close() {
      await broker.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  await broker.start();
  return broker;
}

module.exports = { skip, startBroker };
