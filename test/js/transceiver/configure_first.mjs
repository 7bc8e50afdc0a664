// Run first in the process (the preload of host.fileArgs), before tevra runs
// under the preload library: configures the served part on /dev/spidev0.0 for
// channel 76 and closes it, so that the command that follows in this process
// finds the part so configured.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Transceiver } = require('../../../transceiver');
const { RadioConfig } = require('../../../index');

const config = new RadioConfig();
config.channel = 76;
const transceiver = await Transceiver.open({ spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 } });
await transceiver.configure(config);
await transceiver.close();
