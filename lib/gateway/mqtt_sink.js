// The MQTT sink of a gateway, over MQTT.js (the optional peer dependency
// `mqtt`, loaded only here): QoS 1, `<prefix>/status` online (retained)
// while connected with the broker's last will setting it offline, reconnects
// with a growing delay, and while the broker is away a bounded queue whose
// overflow is counted and published once it is back.
'use strict';

const { commandObject } = require('./messages');

const FIRST_RECONNECT_MS = 250;
const LAST_RECONNECT_MS = 30000;
// How long a connection lasts before the next reconnect waits the first
// delay again: clients that take each other's client id back off too.
const STABLE_MS = 10000;
// How long a stop waits for the broker to acknowledge offline.
const STOP_WAIT_MS = 2000;
const QOS = 1;

// MQTT.js, or an error that says how to install it.
function loadMqtt() {
  try {
    return require('mqtt');
  } catch (error) {
    if (error?.code !== 'MODULE_NOT_FOUND' || !/'mqtt'/.test(error.message)) throw error;
    const missing = new Error('the gateway speaks MQTT through the mqtt package, which is not installed: npm install mqtt');
    missing.code = 'ERR_TEVRA_NO_MQTT';
    throw missing;
  }
}

// The schemes of MQTT.js's connections under Node.js.
const SCHEMES = new Set(['mqtt:', 'mqtts:', 'tcp:', 'ssl:', 'tls:', 'ws:', 'wss:']);

// Whether `text` is a URL that MQTT.js can connect to: one of its schemes
// and a host (a URL refuses a port past 65535).
function isBrokerUrl(text) {
  if (!URL.canParse(text)) return false;
  const { protocol, hostname } = new URL(text);
  return SCHEMES.has(protocol) && hostname !== '';
}

// The client of a broker URL, with the status topic as its last will;
// `TEVRA_MQTT_USERNAME` and `TEVRA_MQTT_PASSWORD` give the credentials.
function connect(url, { topics, clientId, env = process.env }) {
  const { connect: open } = loadMqtt();
  return open(url, {
    ...(clientId !== undefined && { clientId }),
    ...(env.TEVRA_MQTT_USERNAME !== undefined && { username: env.TEVRA_MQTT_USERNAME }),
    ...(env.TEVRA_MQTT_PASSWORD !== undefined && { password: env.TEVRA_MQTT_PASSWORD }),
    will: { topic: topics.status, payload: Buffer.from('offline'), qos: QOS, retain: true },
    reconnectPeriod: FIRST_RECONNECT_MS,
    // A broker that turns the login away is tried again too, as it may be
    // in the middle of a change; onError says why meanwhile.
    reconnectOnConnackError: true,
    connectTimeout: 10000,
    queueQoSZero: false,
  });
}

const encode = (message) => (typeof message === 'string' ? message : JSON.stringify(message));

/**
 * A sink over `client` (an MQTT.js client) for the topics; `queue` events
 * wait at most while the broker is away (the oldest go first), retained
 * messages apart: the last of each topic waits, whatever the queue holds.
 * `ownClient`: the sink ends the client at its stop; `onError(error)` hears
 * what the client reports (a refused connection or login), which it retries;
 * `onConnect()` is called each time the gateway is online.
 */
function mqttSink(client, {
  topics, queue: limit = 1000, ownClient = false, onError = () => {}, onConnect = () => {},
}) {
  const waiting = [];
  // The last retained message of each topic: `retained` those that wait
  // for the broker, `kept` all, published again at each connection.
  const retained = new Map();
  const kept = new Map();
  const stats = {
    published: 0,
    queued: 0,
    dropped: 0,
    reconnects: 0,
    get connected() { return client.connected; },
  };
  let unreported = 0;
  let stopping = false;
  let connects = 0;
  let online = false;
  let explained = false; // an error said why the connection ended
  let stable = null;

  // The messages handed to the client that the broker has not acknowledged
  // yet, the status apart: those it could not deliver are dropped.
  const unacknowledged = new Set();
  const send = (topic, message, retain) => new Promise((resolve) => {
    const sent = { topic };
    if (topic !== topics.status) unacknowledged.add(sent);
    client.publish(topic, encode(message), { qos: QOS, retain }, (error) => {
      if (!error) stats.published += 1;
      if (unacknowledged.delete(sent) && error) stats.dropped += 1;
      resolve(error ?? null);
    });
  });

  function flush() {
    if (unreported > 0) {
      send(topics.overflow, { dropped: unreported, total: stats.dropped, limit }, false);
      unreported = 0;
    }
    // Back, all of them: a broker that restarted without its retained
    // messages has them again.
    for (const [topic, message] of connects > 1 ? kept : retained) send(topic, message, true);
    retained.clear();
    for (const { topic, message } of waiting.splice(0)) send(topic, message, false);
  }

  function connected() {
    connects += 1;
    if (connects > 1) stats.reconnects += 1;
    explained = false;
    clearTimeout(stable);
    stable = setTimeout(() => { client.options.reconnectPeriod = FIRST_RECONNECT_MS; }, STABLE_MS);
    // Online once the commands are heard; the status as it was, to check.
    client.subscribe([topics.tx, topics.advertise, topics.status], { qos: QOS }, () => {
      if (stopping) return;
      online = true;
      send(topics.status, 'online', true);
      flush();
      onConnect();
    });
  }

  // A status that was online as the gateway first connected is another
  // gateway's (two machines of one host name), or one that the broker has
  // not yet seen go: a warning, once.
  let checked = false;
  function checkStatus(payload, { retain }) {
    if (checked || connects !== 1 || !retain) return;
    checked = true;
    if (payload.toString('utf8') !== 'online') return;
    process.emitWarning(`${topics.status} was online already as the gateway connected: another gateway may have the `
      + `prefix ${topics.prefix}, and each needs its own`, { code: 'TEVRA_GATEWAY_PREFIX_IN_USE' });
  }

  const reportError = (error) => {
    explained = true;
    onError(error);
  };

  // A broker that ends the connection without a word (and not at the
  // client's own end) stopped, or took the client id for another client.
  const closed = () => {
    clearTimeout(stable);
    if (online && !explained && !client.disconnecting) onError(new Error('it closed the connection (it stopped, or another client took the client id)'));
    online = false;
    client.options.reconnectPeriod = Math.min(client.options.reconnectPeriod * 2, LAST_RECONNECT_MS);
  };

  return {
    stats,
    publish(topic, message, { retain = false } = {}) {
      if (retain) kept.set(topic, message);
      if (client.connected && waiting.length === 0) {
        send(topic, message, retain);
      } else if (retain) {
        retained.set(topic, message);
      } else {
        if (waiting.length === limit) {
          stats.dropped += 1;
          unreported += 1;
          if (limit === 0) return;
          waiting.shift();
        }
        stats.queued += 1;
        waiting.push({ topic, message });
      }
    },
    // Subscribes to the command topics and calls `onCommand(kind, command
    // or error)` for each message there.
    async start({ onCommand }) {
      client.on('message', (topic, payload, packet) => {
        if (topic === topics.status) checkStatus(payload, packet);
        const kind = topic === topics.tx ? 'tx' : topic === topics.advertise ? 'advertise' : null;
        if (kind === null) return;
        let command;
        try {
          command = commandObject(payload.toString('utf8'));
        } catch (error) {
          command = error;
        }
        onCommand(kind, command);
      });
      client.on('close', closed);
      client.on('error', reportError);
      client.on('connect', connected);
      if (client.connected) connected();
    },
    // Publishes offline and, for its own client, ends it once what was sent
    // is acknowledged (or at once, without a broker).
    async stop() {
      stopping = true;
      clearTimeout(stable);
      client.off('connect', connected);
      client.off('close', closed);
      client.off('error', reportError);
      client.on('error', () => {});
      // The broker may go as the gateway stops: offline is waited for a
      // while, not for ever, and a client whose last publish was not
      // acknowledged ends at once.
      let acknowledged = false;
      if (client.connected) {
        let timer;
        const late = new Promise((resolve) => { timer = setTimeout(resolve, STOP_WAIT_MS, 'late'); });
        acknowledged = (await Promise.race([send(topics.status, 'offline', true), late])) === null;
        clearTimeout(timer);
      }
      if (ownClient) await new Promise((resolve) => client.end(!acknowledged, {}, resolve));
      // What still waits for the broker is dropped with the gateway, and
      // with its own client what that client could not deliver.
      stats.dropped += waiting.length + retained.size + (ownClient ? unacknowledged.size : 0);
      waiting.length = 0;
      retained.clear();
      unacknowledged.clear();
    },
  };
}

module.exports = { isBrokerUrl, loadMqtt, connect, mqttSink };
