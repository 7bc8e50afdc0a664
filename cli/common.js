// What every command of the tevra command line shares: strict option
// parsing, quoting of values in messages, escaping of text that came from the
// air, JSON with Buffers as hex, and the standard output and error with their
// write errors. A command module exports { usage, main(argv) } and, if it has
// exit codes of its own, exitCodes ({ 1: 'the CRC check failed' }): main
// resolves to the exit code, throws a UsageError for bad arguments (which
// bin/tevra.js prints, exiting 2) or lets parseOptions throw a HelpRequest,
// writes its results through standardOutput() and its messages with say().
// A command requires the library inside main, so that the usage loads no
// native module.
'use strict';

const fs = require('node:fs');

class UsageError extends Error {}

// Thrown by parseOptions for -h or --help: bin/tevra.js prints the usage.
class HelpRequest extends Error {}

// Control characters (C0, DEL, C1), line and paragraph separators and the
// bidirectional controls, which a terminal acts on or which reorder what it
// shows, and the backslash that starts an escape.
const UNSAFE = /[\p{Cc}\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069\\]/gu;

// The text with each unsafe character escaped, as \x1b, \u202e or \\; any
// other text reads as it is.
function escapeText(text) {
  return text.replace(UNSAFE, (char) => {
    if (char === '\\') return '\\\\';
    const code = char.codePointAt(0);
    return code <= 0xff ? `\\x${code.toString(16).padStart(2, '0')}` : `\\u${code.toString(16).padStart(4, '0')}`;
  });
}

// Text from the air in double quotes, escaped, for a line of output.
const quotedText = (text) => `"${escapeText(text).replaceAll('"', '\\"')}"`;

const QUOTED_MAX = 40;

// A value in single quotes for a message: escaped, and cut when it is long.
function quote(text) {
  const shown = escapeText(text.length > QUOTED_MAX ? text.slice(0, QUOTED_MAX - 8) : text);
  return text.length > QUOTED_MAX ? `'${shown}...' (${text.length} characters)` : `'${shown}'`;
}

/**
 * Parses the arguments of a command by `options`, a table of option names
 * (without the dashes) to { value: 'NAME' } for an option that takes a value
 * and {} for a flag. An option's value is the next argument whatever it
 * looks like (--tx-power -8, --name --help), or follows '=' (--tx-power=-8);
 * '--' ends the options; '-' is a positional. Each valued option is taken
 * once at most, but for one with `multiple: true`, whose value is the array
 * of those given. -h and --help as options throw a HelpRequest, before any
 * other error of the arguments. Returns { values, positionals }; `values`
 * has no prototype and only the options given.
 */
function parseOptions(argv, options, { positionals: allowed = false } = {}) {
  const values = Object.create(null);
  const positionals = [];
  let failure = null;
  const fail = (message) => { failure ??= new UsageError(message); };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') {
      positionals.push(...argv.slice(i + 1));
      break;
    }
    if (arg === '-h' || arg === '--help') throw new HelpRequest();
    if (!arg.startsWith('-') || arg === '-') {
      positionals.push(arg);
      continue;
    }
    const equals = arg.indexOf('=');
    const name = arg.slice(2, equals < 0 ? undefined : equals);
    const option = arg.startsWith('--') && Object.hasOwn(options, name) ? options[name] : undefined;
    if (option === undefined) {
      fail(`Unknown option ${quote(equals < 0 ? arg : arg.slice(0, equals))}`);
    } else if (option.value === undefined) {
      if (equals >= 0) fail(`--${name} takes no value, not ${quote(arg.slice(equals + 1))}`);
      values[name] = true;
    } else {
      let value = arg.slice(equals + 1);
      if (equals < 0) {
        if (i + 1 === argv.length) {
          fail(`--${name} needs a value: --${name} ${option.value}`);
          continue;
        }
        value = argv[++i];
      }
      if (option.multiple) (values[name] ??= []).push(value);
      else if (name in values) fail(`--${name} is given twice (${quote(values[name])} and ${quote(value)}): give it once`);
      else values[name] = value;
    }
  }
  if (failure !== null) throw failure;
  if (!allowed && positionals.length > 0) {
    throw new UsageError(`Unexpected argument ${quote(positionals[0])}: this command takes options only`);
  }
  return { values, positionals };
}

// The integer that `text` of --option spells, within min and max.
function integerOption(option, text, min, max) {
  if (!/^[+-]?\d+$/.test(text) || Number(text) < min || Number(text) > max) {
    throw new UsageError(`--${option} must be an integer from ${min} to ${max}, not ${quote(text)}`);
  }
  return Number(text);
}

// Bytes as pairs of hex digits, with optional spaces, colons or 0x; `what`
// names them in the message, with the count of bytes they may have.
function hexBytes(what, text, { min = 1, max = Infinity } = {}) {
  const digits = text.replace(/[\s:]/g, '').replace(/^0x/i, '');
  const count = digits.length / 2;
  if (!/^(?:[0-9a-f]{2})+$/i.test(digits) || count < min || count > max) {
    const bounds = max === Infinity ? '' : `${min} to ${max} `;
    throw new UsageError(`${what} must be ${bounds}bytes as pairs of hex digits, not ${quote(text)}`);
  }
  return Buffer.from(digits, 'hex');
}

// A single-precision value in the fewest digits that read back as the same
// float (23.45 rather than 23.450000762939453); NaN and the infinities as is.
function float32Text(value) {
  if (!Number.isFinite(value)) return String(value);
  for (let digits = 1; digits < 9; digits++) {
    const text = value.toPrecision(digits);
    if (Math.fround(Number(text)) === value) return String(Number(text));
  }
  return String(value);
}

// What UNSAFE holds that JSON.stringify leaves as it is (it escapes C0 and
// the backslash itself); only a string's characters can be among them.
const UNSAFE_IN_JSON = /[\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/gu;

// JSON.stringify of a result, with every Buffer as lower-case hex, and the
// characters that the plain output escapes as \u escapes (\u202e).
function json(value) {
  const text = JSON.stringify(value, function hexBuffers(key, converted) {
    return Buffer.isBuffer(this[key]) ? this[key].toString('hex') : converted;
  });
  return text.replace(UNSAFE_IN_JSON, (char) => `\\u${char.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

const spaced = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1 ');
const colons = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1:');

// An output of the command, written to its file descriptor at once: a write
// that fails is remembered, and nothing more is written after it. Writing to
// the descriptor spares the start of process.stdout, which for a pipe costs
// more than the rest of a command; a descriptor that would block (another
// process left it non-blocking) is written through `stream()` from then on.
// `finished()` resolves, once everything written has gone out or failed, to
// the first error (or null). A reader that went away (EPIPE) is for
// bin/tevra.js to ignore; any other error it reports.
function createOutput(fd, stream) {
  let failure = null;
  let fallback = null;
  let last = Promise.resolve();
  const fail = (error) => { failure ??= error; };

  function streamed(bytes) {
    if (fallback === null) {
      fallback = stream();
      fallback.on('error', fail);
    }
    last = new Promise((resolve) => {
      fallback.write(bytes, (error) => {
        if (error) fail(error);
        resolve();
      });
    });
  }

  const output = {
    get failure() { return failure; },
    write(text) {
      if (failure !== null) return;
      const bytes = Buffer.from(text);
      if (fallback !== null) return streamed(bytes);
      let done = 0;
      try {
        while (done < bytes.length) done += fs.writeSync(fd, bytes, done);
      } catch (error) {
        if (error.code === 'EAGAIN') streamed(bytes.subarray(done));
        else fail(error);
      }
    },
    line(text = '') {
      output.write(`${text}\n`);
    },
    async finished() {
      await last;
      return failure;
    },
  };
  return output;
}

// A system error's message that starts with its code on every host:
// Node.js and Bun write "ENOSPC: no space left on device, write", Deno "No
// space left on device (os error 28)", with the code on the error alone.
function systemErrorText(error) {
  const { code, message } = error;
  return typeof code !== 'string' || message.startsWith(`${code}:`) ? message : `${code}: ${message}`;
}

let stdout = null;
let stderr = null;
// The one standard output of this process, made at its first use.
function standardOutput() {
  stdout ??= createOutput(1, () => process.stdout);
  return stdout;
}

// Writes a line of a message to standard error; an error there goes unsaid.
function say(text) {
  stderr ??= createOutput(2, () => process.stderr);
  stderr.line(text);
}

module.exports = {
  UsageError,
  HelpRequest,
  escapeText,
  quotedText,
  quote,
  parseOptions,
  integerOption,
  hexBytes,
  float32Text,
  json,
  spaced,
  colons,
  createOutput,
  systemErrorText,
  standardOutput,
  say,
};
