// Type-checked use of the package from an ES module: named imports, the
// default import, and the snapshot subpath.
import tevra, { bleConfig, PaLevel, RadioConfig, UrlService } from 'tevra';
import { snapshot } from 'tevra/snapshot';

const rc: RadioConfig = bleConfig();
const sameClass: typeof RadioConfig = tevra.RadioConfig;
const level: PaLevel = tevra.PaLevel.Max;
const url: UrlService = new tevra.UrlService();
const tx: string = snapshot(rc).txAddress;
// @ts-expect-error TS2339: the default export has no such member
tevra.RadioConfiguration;
// @ts-expect-error TS2322: 7 is no PaLevel
const notALevel: PaLevel = 7;

export const used = [sameClass, level, url, tx, notALevel, PaLevel];
