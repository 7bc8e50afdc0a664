// Small helpers shared by the suites.
'use strict';

const assert = require('node:assert/strict');

// Asserts that fn throws an Error with exactly this code and message.
function throwsNative(fn, code, message) {
  assert.throws(fn, (error) => {
    assert.ok(error instanceof Error, 'an Error instance');
    assert.equal(error.code, code);
    if (message instanceof RegExp) assert.match(error.message, message);
    else assert.equal(error.message, message);
    assert.equal('cause' in error, false);
    return true;
  });
}

// A seeded generator (mulberry32), so that failures can be replayed.
function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (items) => items[next.int(items.length)];
  return next;
}

const hex = (buffer) => Buffer.from(buffer).toString('hex');

// The services of the README's beacon, made with `addon`'s classes.
function readmeServices(addon) {
  const battery = new addon.BatteryService();
  battery.data = 87;
  const temperature = new addon.TemperatureService();
  temperature.data = 23.45;
  const url = new addon.UrlService();
  url.data = 'https://www.example.com/';
  url.paLevel = -20;
  return { battery, temperature, url };
}

module.exports = { throwsNative, random, hex, readmeServices };
