// The benchmarked operations. Each is source text, compiled separately for
// every implementation (so that no two implementations share inline caches
// or optimised code):
//   setup  runs once and declares what `body` uses; `lib` is the module
//   body   one operation; results go to dno() so they cannot be optimised away
//   check  returns a value that must be the same for every implementation
//   kind   'pure': no garbage, timed in batches as it stands;
//          'alloc': leaves garbage (and, for the add-ons, finalisers), timed
//          in blocks that end with a collection and the finaliser drain
//   group  'member' (target 1.10x of the reference) or 'creation' (1.15x)
'use strict';

const URL = 'https://www.example.com/';

const radio = 'const o = new lib.RadioConfig();';
const address = 'const b = Buffer.from([0x11, 0x22, 0x33, 0x44, 0x55]);';

module.exports = [
  {
    name: 'channel (get)',
    kind: 'pure',
    setup: `${radio} o.channel = 42;`,
    body: 'dno(o.channel);',
    check: 'return o.channel;',
  },
  {
    name: 'channel = 100',
    kind: 'pure',
    setup: radio,
    body: 'o.channel = 100;',
    check: 'o.channel = 200; return o.channel;',
  },
  {
    name: 'lnaEnable = false (boolean)',
    kind: 'pure',
    setup: radio,
    body: 'o.lnaEnable = false;',
    check: "o.lnaEnable = 0; const a = o.lnaEnable; o.lnaEnable = 'x'; return [a, o.lnaEnable];",
  },
  {
    name: 'paLevel = 2 (enum)',
    kind: 'pure',
    setup: radio,
    body: 'o.paLevel = 2;',
    check: 'o.paLevel = 1; return o.paLevel;',
  },
  {
    name: 'setAutoRetries(3, 9)',
    kind: 'pure',
    setup: radio,
    body: 'o.setAutoRetries(3, 9);',
    check: 'o.setAutoRetries(20, 7); return [o.autoRetryDelay, o.autoRetryCount];',
  },
  {
    name: 'txAddress (get, Buffer)',
    kind: 'alloc',
    setup: radio,
    body: 'dno(o.txAddress);',
    check: 'return [...o.txAddress];',
  },
  {
    name: 'getRxAddress(2) (Buffer)',
    kind: 'alloc',
    setup: radio,
    body: 'dno(o.getRxAddress(2));',
    check: 'return [...o.getRxAddress(2)];',
  },
  {
    name: 'BatteryService.buffer',
    kind: 'alloc',
    setup: 'const s = new lib.BatteryService(); s.data = 87;',
    body: 'dno(s.buffer);',
    check: 'return [...s.buffer];',
  },
  {
    name: 'TemperatureService.buffer',
    kind: 'alloc',
    setup: 'const s = new lib.TemperatureService(); s.data = 23.45;',
    body: 'dno(s.buffer);',
    check: 'return [...s.buffer, s.data];',
  },
  {
    name: 'UrlService.buffer',
    kind: 'alloc',
    setup: `const s = new lib.UrlService(); s.data = ${JSON.stringify(URL)};`,
    body: 'dno(s.buffer);',
    check: 'return [...s.buffer];',
  },
  {
    name: 'txAddress = Buffer',
    kind: 'pure',
    setup: `${radio} ${address}`,
    body: 'o.txAddress = b;',
    check: 'o.txAddress = Buffer.from([9, 8, 7]); return [...o.txAddress];',
  },
  {
    name: 'setRxAddress(1, Buffer)',
    kind: 'pure',
    setup: `${radio} ${address}`,
    body: 'o.setRxAddress(1, b);',
    check:
      'o.setRxAddress(0, Buffer.from([1, 2, 3, 4, 5, 6])); o.setRxAddress(3, b);' +
      ' return [...o.getRxAddress(0), ...o.getRxAddress(3)];',
  },
  {
    name: `UrlService.data = url`,
    kind: 'pure',
    setup: `const s = new lib.UrlService(); const url = ${JSON.stringify(URL)};`,
    body: 's.data = url;',
    check: 's.data = url; return [...s.buffer];',
  },
  {
    name: 'UrlService.data (get)',
    kind: 'alloc',
    setup: `const s = new lib.UrlService(); s.data = ${JSON.stringify(URL)};`,
    body: 'dno(s.data);',
    check: 'return s.data;',
  },
  {
    name: 'channel = 300 (throws)',
    kind: 'alloc',
    setup: radio,
    body: 'try { o.channel = 300; } catch (e) { dno(e); }',
    check:
      'try { o.channel = 300; return "no throw"; }' +
      ' catch (e) { return [e instanceof Error, e.code, e.message, o.channel]; }',
  },
  {
    name: 'new RadioConfig()',
    kind: 'alloc',
    group: 'creation',
    setup: '',
    body: 'dno(new lib.RadioConfig());',
    check: 'const x = new lib.RadioConfig(); return [x.channel, x instanceof lib.RadioConfig];',
  },
  {
    name: 'new BatteryService()',
    kind: 'alloc',
    group: 'creation',
    setup: '',
    body: 'dno(new lib.BatteryService());',
    check: 'return [...new lib.BatteryService().buffer];',
  },
  {
    name: 'new TemperatureService()',
    kind: 'alloc',
    group: 'creation',
    setup: '',
    body: 'dno(new lib.TemperatureService());',
    check: 'return [...new lib.TemperatureService().buffer];',
  },
  {
    name: 'new UrlService()',
    kind: 'alloc',
    group: 'creation',
    setup: '',
    body: 'dno(new lib.UrlService());',
    check: 'const x = new lib.UrlService(); return [...x.buffer, x.paLevel];',
  },
  {
    name: 'bleConfig()',
    kind: 'alloc',
    group: 'creation',
    setup: '',
    body: 'dno(lib.bleConfig());',
    check:
      'const x = lib.bleConfig();' +
      ' return [x.channel, x.paLevel, [...x.txAddress], x instanceof lib.RadioConfig];',
  },
].map((op) => ({ group: 'member', ...op }));

module.exports.URL = URL;
