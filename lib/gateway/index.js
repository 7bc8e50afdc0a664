// tevra/gateway: a transceiver's packets and the advertisements it hears
// bridged to an MQTT broker (through MQTT.js, the optional peer dependency
// `mqtt`) or to JSON lines; the arguments checked the Node way.
'use strict';

const { invalidType, invalidValue, outOfRange } = require('../errors');
const { defaultPrefix } = require('./topics');
const { jsonLinesSink } = require('./json_lines');
const { isBrokerUrl, connect, mqttSink } = require('./mqtt_sink');
const { DEFAULT_PREFIX: DISCOVERY_PREFIX } = require('./discovery');
const { runBridge } = require('./bridge');
const { scanOptions } = require('../ble_air');

const MAX_QUEUE = 1000000;

const isTransceiver = (value) => value !== null && typeof value === 'object'
  && ['receive', 'send', 'scan', 'advertise'].every((member) => typeof value[member] === 'function');

function transceiverArg(name, value, optional = false) {
  if (optional && value === undefined) return undefined;
  if (!isTransceiver(value)) throw invalidType(name, 'an open Transceiver', value);
  return value;
}

function topicArg(name, value, fallback) {
  if (value === undefined) return fallback;
  if (typeof value !== 'string') throw invalidType(name, 'of type string', value);
  if (value === '' || /[+#\0]/.test(value) || value.startsWith('/') || value.endsWith('/')) {
    throw invalidValue(name, 'must be topic levels without wildcards, with no leading or trailing /', value);
  }
  return value;
}

function queueArg(value) {
  if (value === undefined) return 1000;
  if (typeof value !== 'number') throw invalidType('options.queue', 'of type number', value);
  if (!Number.isInteger(value) || value < 0 || value > MAX_QUEUE) {
    throw outOfRange('options.queue', `an integer from 0 to ${MAX_QUEUE}`, value);
  }
  return value;
}

function scanArg(value) {
  if (value === undefined || value === false) return null;
  if (value === true) return {};
  if (value === null || typeof value !== 'object') throw invalidType('options.scan', 'a boolean or an object', value);
  const { channels, dwellMs, duplicates } = scanOptions({ ...value, signal: undefined }, 'options.scan');
  return { channels, dwellMs, duplicates };
}

function homeAssistantArg(value) {
  if (value === undefined || value === false) return null;
  if (value === true) return DISCOVERY_PREFIX;
  if (typeof value !== 'string') throw invalidType('options.homeAssistant', 'a boolean or a string', value);
  return topicArg('options.homeAssistant', value);
}

const isClient = (value) => value !== null && typeof value === 'object'
  && ['publish', 'subscribe', 'on', 'end'].every((member) => typeof value[member] === 'function');

// The sink of the options: MQTT for `mqtt` (a URL, or an MQTT.js client),
// else JSON lines to `output` with commands from `input`.
function sinkOf(options, topics, queue) {
  const { mqtt, output, input, clientId, onError = () => {}, onConnect = () => {} } = options;
  if (mqtt !== undefined) {
    if (typeof onError !== 'function') throw invalidType('options.onError', 'of type function', onError);
    if (typeof onConnect !== 'function') throw invalidType('options.onConnect', 'of type function', onConnect);
    if (typeof mqtt === 'string') {
      if (!isBrokerUrl(mqtt)) {
        throw invalidValue('options.mqtt', 'must be a broker URL, as mqtt://host:1883 or mqtts://host:8883', mqtt);
      }
      if (clientId !== undefined && typeof clientId !== 'string') {
        throw invalidType('options.clientId', 'of type string', clientId);
      }
      return mqttSink(connect(mqtt, { topics, clientId }), { topics, queue, ownClient: true, onError, onConnect });
    }
    if (!isClient(mqtt)) throw invalidType('options.mqtt', 'a URL string or an MQTT.js client', mqtt);
    return mqttSink(mqtt, { topics, queue, onError, onConnect });
  }
  if (typeof output !== 'function' && typeof output?.write !== 'function') {
    throw invalidType('options.output', 'a function or a writable stream (or give options.mqtt)', output);
  }
  if (input !== undefined && typeof input?.on !== 'function') {
    throw invalidType('options.input', 'a readable stream', input);
  }
  return jsonLinesSink({ output, input, topics });
}

/**
 * Starts a gateway on `transceiver` (open, and configured by the caller
 * for its link when it receives); see docs/api.md. Returns { topics, stats,
 * done, stop() }.
 */
function startGateway(transceiver, options = {}) {
  transceiverArg('transceiver', transceiver);
  if (options === null || typeof options !== 'object') throw invalidType('options', 'of type object', options);
  const { receive = false, decode } = options;
  if (typeof receive !== 'boolean') throw invalidType('options.receive', 'of type boolean', receive);
  if (decode !== undefined && typeof decode !== 'function') throw invalidType('options.decode', 'of type function', decode);
  const scan = scanArg(options.scan);
  const scanner = transceiverArg('options.scanner', options.scanner, true);
  const advertiser = transceiverArg('options.advertiser', options.advertiser, true);
  if (receive && scan !== null && (scanner ?? transceiver) === transceiver) {
    throw invalidValue('options.scanner', 'must be a second transceiver: one cannot receive and scan at once', scanner);
  }
  const prefix = topicArg('options.prefix', options.prefix, defaultPrefix());
  const homeAssistant = homeAssistantArg(options.homeAssistant);
  const { topicsOf } = require('./topics');
  const sink = sinkOf(options, topicsOf(prefix), queueArg(options.queue));
  const gateway = runBridge(sink, {
    transceiver, prefix, receive, scan, scanner, advertiser, homeAssistant, decode,
  });
  gateway.queue = sink.stats ?? null;
  return gateway;
}

module.exports = { startGateway, defaultPrefix };
