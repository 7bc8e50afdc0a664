#!/usr/bin/env node
// tevra: build BLE advertisements for the 2.4 GHz radio, decode what it
// received, and drive the radio itself. Each command is a module of cli/,
// loaded only when it runs (or for the usage): a command is one line of
// COMMANDS.
'use strict';

const path = require('node:path');

const COMMANDS = {
  beacon: 'beacon.js',
  decode: 'decode.js',
  probe: 'probe.js',
  survey: 'survey.js',
  send: 'send.js',
  ping: 'ping.js',
  receive: 'receive.js',
  advertise: 'advertise.js',
  scan: 'scan.js',
  gateway: 'gateway.js',
};

// Exit codes of every command; a command adds its own (exitCodes: a
// meaning or several for each code), each meaning listed once.
const EXIT_USAGE = 2;
const EXIT_OUTPUT = 74; // as EX_IOERR of sysexits.h
const EXIT_CODES = { 0: 'done', [EXIT_USAGE]: 'bad arguments', [EXIT_OUTPUT]: 'the output could not be written' };

const command = (name) => require(path.join(__dirname, '..', 'cli', COMMANDS[name]));
const common = () => require('../cli/common.js');

// Words of `text` in lines of at most 78 characters, the later ones indented.
function wrapped(text, indent) {
  const lines = [''];
  for (const word of text.split(' ')) {
    const last = lines.length - 1;
    if (lines[last] !== '' && lines[last].length + 1 + word.length > 78) lines.push(indent + word);
    else lines[last] += lines[last] === '' ? word : ` ${word}`;
  }
  return lines.join('\n');
}

// The usage of every command, or of the command `name` alone.
function usage(name) {
  const modules = (name === undefined ? Object.keys(COMMANDS) : [name]).map(command);
  const codes = new Map(Object.entries(EXIT_CODES).map(([code, meaning]) => [code, new Set([meaning])]));
  for (const { exitCodes = {} } of modules) {
    for (const [code, meanings] of Object.entries(exitCodes)) {
      if (!codes.has(code)) codes.set(code, new Set());
      for (const meaning of [meanings].flat()) codes.get(code).add(meaning);
    }
  }
  const list = [...codes].sort(([a], [b]) => a - b).map(([code, meanings]) => `${code} ${[...meanings].join('; ')}`);
  const head = name === undefined ? 'Usage: tevra <command> [options]\n       tevra --version\n' : 'Usage:';
  return `${head}
${modules.map((module) => module.usage).join('\n')}
  Options of every command:
    -h, --help           print this help

${wrapped(`Exit codes: ${list.join(', ')}.`, '  ')}
`;
}

// The exit code of the command line `args`.
async function run(args) {
  const [name, ...rest] = args;
  const { UsageError, HelpRequest, standardOutput, say } = common();
  try {
    if (name === '--help' || name === '-h' || name === 'help') throw new HelpRequest();
    if (name === '--version') {
      if (rest.length > 0) throw new UsageError(`--version takes no arguments, not ${common().quote(rest[0])}`);
      standardOutput().line(require('../package.json').version);
      return 0;
    }
    const commands = `the commands are ${Object.keys(COMMANDS).join(', ')}`;
    if (name === undefined) throw new UsageError(`no command given: ${commands}`);
    if (!Object.hasOwn(COMMANDS, name)) throw new UsageError(`unknown command ${common().quote(name)}: ${commands}`);
    return await command(name).main(rest);
  } catch (error) {
    if (error instanceof HelpRequest) {
      standardOutput().write(usage(Object.hasOwn(COMMANDS, name ?? '') ? name : undefined));
      return 0;
    }
    // The library's own argument errors, should a value pass the command's
    // checks that the library refuses.
    const refused = error instanceof UsageError || /^ERR_(INVALID_ARG|OUT_OF_RANGE)/.test(error?.code);
    if (!refused) throw error;
    say(`tevra${Object.hasOwn(COMMANDS, name ?? '') ? ` ${name}` : ''}: ${error.message}`);
    say('Run tevra --help for the options.');
    return EXIT_USAGE;
  }
}

// The exit code, once what was written has gone out: a reader that went
// away (a closed pipe) is no failure; any other write error is.
async function main(args) {
  const code = await run(args);
  const failure = await common().standardOutput().finished();
  if (failure === null || failure.code === 'EPIPE') return code;
  const name = Object.hasOwn(COMMANDS, args[0] ?? '') ? ` ${args[0]}` : '';
  common().say(`tevra${name}: cannot write the output: ${common().systemErrorText(failure)}`);
  return EXIT_OUTPUT;
}

main(process.argv.slice(2)).then((code) => {
  process.exitCode = code;
});
