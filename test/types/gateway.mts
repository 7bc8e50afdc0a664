// Type-checked use of tevra/gateway from an ES module: the named exports
// and the module as the default export.
import gateway, { startGateway, type Gateway } from 'tevra/gateway';
import { SimulatedAir, Transceiver } from 'tevra/transceiver';

const radio = await Transceiver.open({ simulate: new SimulatedAir() });
const started: Gateway = startGateway(radio, { output: process.stdout, scan: true });
const same: boolean = gateway.startGateway === startGateway;
await started.stop();
void same;
