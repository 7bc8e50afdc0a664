// The topics of a gateway, under one prefix: tevra/<hostname> unless named,
// so that several gateways share a broker without clashing.
'use strict';

const os = require('node:os');

// What a topic level may not hold: the separator, the wildcards, and what
// brokers and tools refuse (NUL, spaces, control characters).
const UNSAFE_LEVEL = /[/+#\s\p{Cc}]/gu;

// This machine's prefix: tevra/<hostname>, the host name made one level.
function defaultPrefix(hostname = os.hostname()) {
  const level = hostname.replace(UNSAFE_LEVEL, '_') || 'gateway';
  return `tevra/${level}`;
}

// An advertiser's address as a topic level: lower-case hex, no colons.
const addressLevel = (macAddress) => Buffer.from(macAddress).toString('hex');

// The topics under `prefix`.
function topicsOf(prefix) {
  return Object.freeze({
    prefix,
    status: `${prefix}/status`,
    overflow: `${prefix}/overflow`,
    rx: (pipe) => `${prefix}/rx/${pipe}`,
    ble: (macAddress) => `${prefix}/ble/${addressLevel(macAddress)}`,
    tx: `${prefix}/tx`,
    txResult: `${prefix}/tx/result`,
    advertise: `${prefix}/advertise`,
    advertiseResult: `${prefix}/advertise/result`,
  });
}

module.exports = { UNSAFE_LEVEL, defaultPrefix, addressLevel, topicsOf };
