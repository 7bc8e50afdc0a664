// tevra gateway: bridges the radio's packets and the advertisements it hears
// to an MQTT broker, or without one to JSON lines on the standard output
// with commands as JSON lines on the standard input, until Ctrl-C, SIGTERM
// or --duration.
'use strict';

const { setTimeout: sleep } = require('node:timers/promises');
const { UsageError, parseOptions, quote, integerOption, say } = require('./common');
const { OPTIONS: BEACON_OPTIONS } = require('./beacon');
const {
  DEVICE_OPTIONS, DEVICE_USAGE, DURATION_OPTION, DURATION_USAGE, TRANSCEIVER_FAILED,
  radioTarget, positiveNumber, simulatedAdvertiser, startRun, reported, describe, endOf,
} = require('./on_air');
const { LINK_OPTIONS, LINK_USAGE, linkOptions, linkConfig, describeLink } = require('./packets');

const SIMULATED_INTERVAL_MS = 100;

const usage = `\
  tevra gateway [--receive] [--scan] [--mqtt URL] [--topic PREFIX]
                (--spi PATH --ce CHIP:LINE [--irq CHIP:LINE] | --simulate)
      Publishes each packet on PREFIX/rx/PIPE and each advertisement on
      PREFIX/ble/ADDRESS as JSON, sends the packets asked on PREFIX/tx
      (outcome on PREFIX/tx/result) and advertises as PREFIX/advertise asks;
      PREFIX/status is online while it runs. Without --mqtt, the same as
      JSON lines { topic, message } on the standard output, and commands as
      JSON lines { command: "tx" or "advertise", ... } on the standard input.
        --receive        listen on pipe 1 at the link's address
${LINK_USAGE}        --no-ack         acknowledge nothing (needs --length)
        --scan           listen for BLE advertisements
        --scan-channel C advertising channel 37, 38 or 39 (repeat for several;
                         default all three)
        --dwell MS       milliseconds on each advertising channel, 1 to
                         60000 (default 100)
        --no-duplicates  publish an address with given advertising data once
        --mqtt URL       the broker, mqtt://host:1883 or mqtts://...; the
                         mqtt package must be installed (npm install mqtt);
                         TEVRA_MQTT_USERNAME and TEVRA_MQTT_PASSWORD give
                         the credentials (or mqtt://USER:PASSWORD@host,
                         shown without the password)
        --client-id ID   the MQTT client id (default: a random one); one
                         of its own for each gateway
        --topic PREFIX   the topics' prefix (default tevra/<hostname>)
        --queue N        messages kept while the broker is away, 0 to
                         1000000 (default 1000); the oldest go first, counted
                         on PREFIX/overflow once it is back
        --home-assistant announce battery and temperature sensors for Home
                         Assistant's MQTT discovery
        --discovery-prefix P
                         its topic prefix (default homeassistant)
${DEVICE_USAGE}        --simulate       a simulated transceiver; with --receive, a simulated
                         node on the same air sends a packet every
                         ${SIMULATED_INTERVAL_MS} ms and acknowledges the gateway's; the
                         options of tevra beacon (--mac ...) and --interval MS
                         add a simulated advertiser; PREFIX/advertise runs on
                         the scanning transceiver, alternating with the scan
                         (with --receive only, on one of its own)
${DURATION_USAGE}`;

const exitCodes = { 1: TRANSCEIVER_FAILED };

const OPTIONS = {
  ...BEACON_OPTIONS,
  ...DEVICE_OPTIONS,
  ...LINK_OPTIONS,
  ...DURATION_OPTION,
  receive: {},
  scan: {},
  'scan-channel': { value: 'C', multiple: true },
  dwell: { value: 'MS' },
  'no-duplicates': {},
  interval: { value: 'MS' },
  mqtt: { value: 'URL' },
  'client-id': { value: 'ID' },
  topic: { value: 'PREFIX' },
  queue: { value: 'N' },
  'home-assistant': {},
  'discovery-prefix': { value: 'P' },
};

function scanOptions(values) {
  const channels = (values['scan-channel'] ?? ['37', '38', '39']).map((text) => {
    if (!['37', '38', '39'].includes(text)) throw new UsageError(`--scan-channel must be 37, 38 or 39, not ${quote(text)}`);
    return Number(text);
  });
  const dwellMs = values.dwell === undefined ? 100 : integerOption('dwell', values.dwell, 1, 60000);
  return { channels, dwellMs, duplicates: !values['no-duplicates'] };
}

function mqttOptions(values) {
  const url = values.mqtt;
  if (url !== undefined && !require('../lib/gateway/mqtt_sink').isBrokerUrl(url)) {
    throw new UsageError(`--mqtt must be a broker URL, as mqtt://host:1883 or mqtts://host:8883, not ${quote(url)}`);
  }
  if (url === undefined && values['client-id'] !== undefined) throw new UsageError('--client-id needs --mqtt URL');
  return { url, clientId: values['client-id'] };
}

function topicOption(option, text) {
  if (text === undefined) return undefined;
  if (text === '' || /[+#\0]/.test(text) || text.startsWith('/') || text.endsWith('/')) {
    throw new UsageError(`--${option} must be topic levels without + or # and without a leading or trailing /, not ${quote(text)}`);
  }
  return text;
}

function parse(argv) {
  const { values } = parseOptions(argv, OPTIONS);
  const target = radioTarget(values);
  const receive = Boolean(values.receive);
  const scan = values.scan ? scanOptions(values) : null;
  if (!receive && scan === null) throw new UsageError('say what to bridge: --receive, --scan or both');
  if (receive && scan !== null && !target.simulate) {
    throw new UsageError('--receive and --scan need two transceivers: run a gateway for each');
  }
  const link = linkOptions(values);
  if (!link.ack && link.length === 0) {
    throw new UsageError('--no-ack needs --length N: dynamic payload widths need acknowledgements');
  }
  if (values['discovery-prefix'] !== undefined && !values['home-assistant']) {
    throw new UsageError('--discovery-prefix needs --home-assistant');
  }
  return {
    target,
    receive,
    link,
    scan,
    mqtt: mqttOptions(values),
    prefix: topicOption('topic', values.topic),
    queue: values.queue === undefined ? 1000 : integerOption('queue', values.queue, 0, 1000000),
    homeAssistant: values['home-assistant'] ? topicOption('discovery-prefix', values['discovery-prefix']) ?? true : false,
    seconds: positiveNumber('duration', values.duration, 1e6),
    advertiser: simulatedAdvertiser(values, target),
  };
}

// The simulated node of --simulate --receive: a packet every interval, and
// between them listening, to acknowledge what the gateway sends it; until
// the signal aborts. Settles with its failure, if any.
async function simulatedNode(node, link, signal) {
  // Its end is the sender's: the transceiver closed or the signal aborted.
  const hearing = (async () => {
    for await (const packet of node.receive({ signal })) void packet;
  })().catch(() => {});
  try {
    for (let count = 1; ; count += 1) {
      await sleep(SIMULATED_INTERVAL_MS, undefined, { signal });
      const payload = Buffer.from(`hello ${count}`).subarray(0, link.length || 32);
      await node.send(payload, { ack: link.ack }).catch((error) => {
        if (error.code !== 'ERR_TEVRA_NO_ACK') throw error;
      });
    }
  } catch (error) {
    await hearing;
    return signal.aborted ? null : error;
  }
}

// The transceivers of the plan, each in `opened`: the gateway's own, and
// with --simulate the scanner, the advertiser and the simulated peers.
async function openAll(plan, signal, opened) {
  const { Transceiver, SimulatedAir } = require('../transceiver');
  const air = plan.target.simulate ? new SimulatedAir() : null;
  const open = async () => {
    const transceiver = await Transceiver.open(air ? { simulate: air } : plan.target.open);
    opened.push(transceiver);
    return transceiver;
  };
  const radio = await open();
  const rig = { radio, runs: [] };
  if (plan.receive) await radio.configure(linkConfig(plan.link, 'receiver'));
  if (air === null) return rig;
  if (plan.scan !== null && plan.receive) rig.scanner = await open();
  // A scan advertises too, alternating; a receive loop does not.
  if (plan.receive && plan.scan === null) rig.advertiser = await open();
  if (plan.receive) {
    const node = await open();
    await node.configure(linkConfig(plan.link, 'sender'));
    rig.runs.push(simulatedNode(node, plan.link, signal));
  }
  if (plan.advertiser !== null) {
    const { advertise } = require('../lib/ble_air');
    const beacon = await open();
    const { frames, intervalMs } = plan.advertiser;
    rig.runs.push(advertise(beacon, frames, { intervalMs, signal }).then(() => null, (error) => endOf(error, signal)));
  }
  return rig;
}

// The broker URL as the output shows it: without the password it may hold.
function shownUrl(text) {
  const url = new URL(text);
  if (url.password === '') return text;
  url.password = '***';
  return url.href;
}

function describePlan(plan, info) {
  const what = [plan.receive && `packets (${describeLink(plan.link)})`,
    plan.scan && `advertisements (channels ${plan.scan.channels.join(', ')})`].filter(Boolean).join(' and ');
  const to = plan.mqtt.url === undefined ? 'JSON lines on the standard output' : shownUrl(plan.mqtt.url);
  info(`Bridging ${what} on ${plan.target.where} to ${to}${plan.seconds === undefined ? '; Ctrl-C stops' : ` for ${plan.seconds} s`}`);
  if (plan.receive && plan.target.simulate) {
    info(`A simulated node on the same simulated air sends a packet every ${SIMULATED_INTERVAL_MS} ms and acknowledges the gateway's.`);
  }
  if (plan.advertiser) {
    const { advertisement, intervalMs } = plan.advertiser;
    info(`Simulated advertiser on the same simulated air: ${describe(advertisement)}, every ${intervalMs} ms`);
  }
}

// What the broker's client reports, each message once in a row, on
// standard error while the gateway tries again, and its return.
function brokerReports() {
  let last = null;
  return {
    onError(error) {
      if (error.message === last) return;
      last = error.message;
      say(`tevra gateway: the broker: ${error.message}; trying again`);
    },
    onConnect() {
      if (last === null) return;
      last = null;
      say('tevra gateway: the broker: connected again');
    },
  };
}

async function run(plan) {
  const lines = plan.mqtt.url === undefined;
  if (!lines) require('../lib/gateway/mqtt_sink').loadMqtt();
  const { startGateway } = require('../lib/gateway');
  const { signal, line, info, done } = startRun(plan.seconds, { dataOnOutput: lines });
  const opened = [];
  let gateway;
  let runs;
  try {
    const rig = await openAll(plan, signal, opened);
    runs = rig.runs;
    gateway = startGateway(rig.radio, {
      receive: plan.receive,
      scan: plan.scan ?? false,
      scanner: rig.scanner,
      advertiser: rig.advertiser,
      prefix: plan.prefix,
      queue: plan.queue,
      homeAssistant: plan.homeAssistant,
      ...(lines ? { output: line, input: process.stdin }
        : { mqtt: plan.mqtt.url, clientId: plan.mqtt.clientId, ...brokerReports() }),
    });
    describePlan(plan, info);
    info(`Topics under ${gateway.topics.prefix}/`);
    const stopping = () => gateway.stop();
    signal.addEventListener('abort', stopping, { once: true });
    await gateway.done;
    const failed = (await Promise.all(runs)).find(Boolean);
    if (failed) throw failed;
  } finally {
    done();
    if (lines) process.stdin.destroy();
    await gateway?.stop().catch(() => {});
    await Promise.all(opened.map((transceiver) => transceiver.close()));
  }
  const { packets, advertisements, commands } = gateway.stats;
  const queue = gateway.queue === null ? '' : `; ${gateway.queue.dropped} dropped while the broker was away`;
  info(`${packets} packets and ${advertisements} advertisements bridged, ${commands} commands${queue}; the part is powered down.`);
  return 0;
}

async function main(argv) {
  const plan = parse(argv);
  return reported('gateway', () => run(plan));
}

module.exports = { usage, exitCodes, main };
