// The native side's failures as script errors: { kind, errno, syscall, path,
// device, message, detail } turned into a system error with a hint, or an
// error with an ERR_TEVRA_* code, an AbortError or ERR_INVALID_STATE.
'use strict';

const { getSystemErrorName } = require('node:util');
const { withCode, invalidState, abortError } = require('../errors');

// What usually causes a system error, by the device it came from.
// `heldHere` names the transceiver of this process that holds a busy line.
// `message` is the error's text, with what the native side found out.
function systemHint(code, device, path, heldHere, message) {
  if (device === 'spi') return spiHint(code) ?? ioHint(code);
  return gpioHint(code, path, heldHere, message) ?? ioHint(code);
}

function spiHint(code) {
  if (code === 'ENOENT') {
    return 'SPI is not enabled or the path is wrong: add dtparam=spi=on to the boot ' +
      'configuration (config.txt) or enable SPI with raspi-config, then reboot';
  }
  if (code === 'EACCES' || code === 'EPERM') {
    return 'this user may not open it: add the user to the spi group ' +
      '(sudo usermod -aG spi $USER), then log in again';
  }
  return undefined;
}

function gpioHint(code, path, heldHere, message) {
  if (code === 'ENOENT') return 'no such GPIO chip: list the chips with gpiodetect or ls /dev/gpiochip*';
  if (code === 'EACCES' || code === 'EPERM') {
    return 'this user may not open it: add the user to the gpio group ' +
      '(sudo usermod -aG gpio $USER), then log in again';
  }
  if (code === 'EBUSY' && heldHere) {
    return `the line is held by this process: ${heldHere} (close() it first; one dropped without close() lets ` +
      'the line go once it is collected)';
  }
  if (code === 'EBUSY') {
    return `the line is held by another program or by the kernel (gpioinfo ${path} shows its consumer)`;
  }
  if (code === 'EINVAL' && message.includes('no such line: the chip has')) {
    return `give a line the chip has (gpioinfo ${path} lists them)`;
  }
  if (code === 'ENXIO' || code === 'EINVAL') return 'the line cannot be requested this way (no such line, or no edge detection on it)';
  return undefined;
}

function ioHint(code) {
  return code === 'EIO' ? 'the transfer failed: check the wiring' : '';
}

function systemError(failure, heldHere) {
  const code = getSystemErrorName(-failure.errno);
  const hint = systemHint(code, failure.device, failure.path, heldHere, failure.message);
  const what = failure.device === 'spi' ? 'the SPI device'
    : failure.device === 'gpio' ? 'a GPIO chip' : `the ${failure.device.toUpperCase()} line's GPIO chip`;
  const message = `${code}: ${failure.message}, ${failure.syscall} '${failure.path}' (${what})` +
    (hint ? `. ${hint}` : '');
  const error = new Error(message);
  Object.assign(error, { errno: -failure.errno, code, syscall: failure.syscall, path: failure.path });
  return error;
}

// The end of the message of ERR_TEVRA_NO_TRANSCEIVER, which tevra probe
// itself leaves out.
const PROBE_HINT = "; 'tevra probe' shows what the bus reads";

const RATES = ['1 Mbps', '2 Mbps', '250 kbps'];
const CRCS = ['no CRC', 'a 1-byte CRC', 'a 2-byte CRC'];

// What this end used for a link (`link` of settings.js), in words.
function linkWords(link) {
  const widths = link.payloadLength === 0
    ? (link.configured ? 'dynamic payload widths' : 'fixed payload widths')
    : `fixed ${link.payloadLength}-byte payloads`;
  const used = `channel ${link.channel} at ${RATES[link.dataRate]} to address ${link.address.toString('hex')} ` +
    `(${link.address.length} bytes), with ${CRCS[link.crcLength]} and ${widths}`;
  return link.configured ? `this end sent on ${used}` : `this end was never configured and sent on the part's reset settings, ${used}`;
}

// A send that ran out of retries: what both ends must share, what this end
// used (when the send's settings are known) and what the receiver must do.
function noAckError(failure, link) {
  const what = `No acknowledgement after ${failure.retries} retries (${failure.message})`;
  const message = link === undefined ? what : `${what}. Both ends must share the channel, the data rate, ` +
    `the address and its width, the CRC length, and fixed widths (the same) or dynamic payloads; ${linkWords(link)}. ` +
    'The receiver must be in receive mode, with a pipe open at that address and auto-ack on for it';
  const error = withCode(new Error(message), 'ERR_TEVRA_NO_ACK');
  error.retries = failure.retries;
  return error;
}

/**
 * A native failure as a script error; `kinds` the native module's
 * failureKinds, `heldHere` as systemHint takes it, `link` the settings'
 * link of a send (for ERR_TEVRA_NO_ACK).
 */
function toError(kinds, failure, heldHere, link) {
  switch (failure.kind) {
    case kinds.system: return systemError(failure, heldHere);
    case kinds.noTransceiver:
      return withCode(new Error(
        `No transceiver answered on ${failure.path}: ${failure.message}. Check the wiring and the ` +
        'power (3.3 V, a capacitor across VCC and GND helps), that SPI is enabled, and that CSN is ' +
        `on the chip select this device uses (CE0 for spidevB.0, CE1 for spidevB.1)${PROBE_HINT}`),
      'ERR_TEVRA_NO_TRANSCEIVER');
    case kinds.noAck:
      return noAckError(failure, link);
    case kinds.aborted: return abortError();
    case kinds.state: return invalidState(failure.message);
    default: // kinds.part: the part misbehaved, as a transmission that never ended.
      return withCode(new Error(`The transceiver on ${failure.path} failed: ${failure.message}`), 'ERR_TEVRA_TRANSCEIVER');
  }
}

module.exports = { toError, PROBE_HINT };
