// The radio side of a gateway: the receive loop and the scan publish what
// they hear through a sink, and the commands the sink hands in are sent
// (tx) or advertised, their outcome published back.
'use strict';

const { topicsOf } = require('./topics');
const {
  CommandError, packetMessage, advertisementMessage, idOf, txCommand, advertiseCommand,
} = require('./messages');
const { discovery } = require('./discovery');

const isAbort = (error, signal) => error?.name === 'AbortError' || signal.aborted;

// The outcome of a failed command, as its result carries it.
const failure = (id, error) => ({ id, ok: false, code: error?.code ?? 'ERR_TEVRA_TRANSCEIVER', message: String(error?.message ?? error) });

/**
 * Runs a gateway until `stop()`: `transceiver` receives (with `receive`,
 * configured by the caller) and sends the tx commands; the scan runs on
 * `scanner` (default `transceiver` unless it receives); advertise commands
 * run on `advertiser`, by default on the scanning transceiver (alternating
 * with its scan) or on `transceiver` when it does not receive. Returns { topics, stats, done, stop() }: `done` settles when the
 * gateway stops, rejecting when a transceiver failed.
 */
function runBridge(sink, {
  transceiver, prefix, receive = false, scan = null, scanner, advertiser, homeAssistant = null, decode,
}) {
  const topics = topicsOf(prefix);
  const controller = new AbortController();
  const { signal } = controller;
  const stats = { packets: 0, advertisements: 0, commands: 0, sent: 0, failed: 0 };
  const scanOn = scan === null ? null : scanner ?? transceiver;
  // A receive loop cannot pause for advertising events; a scan can.
  const advertiseOn = advertiser ?? [scanOn, transceiver].find((one) => one && !(receive && one === transceiver)) ?? null;
  const announcer = homeAssistant === null ? null
    : discovery({ topics, publish: sink.publish, prefix: homeAssistant });
  let advertising = null; // { controller, running }

  async function receiveLoop() {
    for await (const packet of transceiver.receive({ signal })) {
      stats.packets += 1;
      sink.publish(topics.rx(packet.pipe), packetMessage(packet, decode));
    }
  }

  async function scanLoop() {
    for await (const found of scanOn.scan({ ...scan, signal })) {
      stats.advertisements += 1;
      const message = advertisementMessage(found);
      announcer?.announce(message);
      sink.publish(topics.ble(found.advertisement.macAddress), message);
    }
  }

  async function tx(command) {
    if (scanOn === transceiver) {
      throw new CommandError('the transceiver scans: packets need a transceiver of their own', 'ERR_INVALID_STATE');
    }
    const { payload, ack } = txCommand(command);
    const { retries, ackPayload } = await transceiver.send(payload, { ack });
    stats.sent += 1;
    return { retries, ackPayload: ackPayload === null ? null : ackPayload.toString('hex') };
  }

  async function stopAdvertising() {
    if (advertising === null) return;
    const { controller: current, running } = advertising;
    advertising = null;
    current.abort();
    await running;
  }

  async function advertise(command) {
    if (advertiseOn === null) {
      throw new CommandError('the transceiver receives: advertising needs a second transceiver', 'ERR_INVALID_STATE');
    }
    const plan = advertiseCommand(command);
    const frames = plan && require('../advertising').createAdvertising().beacon(plan.fields);
    await stopAdvertising();
    if (plan === null) return { advertising: false };
    const own = new AbortController();
    const running = advertiseOn.advertise(frames, { intervalMs: plan.intervalMs, signal: own.signal });
    advertising = { controller: own, running: running.catch(() => {}) };
    running.catch((error) => {
      if (!own.signal.aborted) sink.publish(topics.advertiseResult, failure(null, error));
    });
    return { advertising: true, intervalMs: plan.intervalMs };
  }

  const HANDLERS = { tx: [tx, topics.txResult], advertise: [advertise, topics.advertiseResult] };
  // Commands run one after another, in the order they came.
  let commands = Promise.resolve();
  function onCommand(kind, command) {
    stats.commands += 1;
    const [handler, resultTopic] = HANDLERS[kind] ?? [() => {
      throw new CommandError(`no command ${JSON.stringify(kind)}: "tx" or "advertise"`);
    }, topics.txResult];
    const id = idOf(command);
    commands = commands.then(async () => {
      if (signal.aborted) return;
      try {
        if (command instanceof Error) throw command;
        sink.publish(resultTopic, { id, ok: true, ...await handler(command) });
      } catch (error) {
        stats.failed += 1;
        sink.publish(resultTopic, failure(id, error));
      }
    });
  }

  // A loop that ends with the gateway; its failure stops the gateway too.
  const loop = (body) => body().catch((error) => {
    if (isAbort(error, signal)) return null;
    controller.abort();
    return error;
  });

  const started = sink.start({ onCommand });
  const stopped = new Promise((resolve) => signal.addEventListener('abort', resolve, { once: true }));
  const loops = started.then(() => Promise.all([receive && loop(receiveLoop), scanOn && loop(scanLoop), stopped]));
  const done = loops.then(async (ends) => {
    await commands;
    await stopAdvertising();
    await sink.stop();
    const failed = ends.find((end) => end instanceof Error);
    if (failed) throw failed;
  });
  done.catch(() => {});

  return {
    topics,
    stats,
    done,
    async stop() {
      controller.abort();
      return done;
    },
  };
}

module.exports = { runBridge };
