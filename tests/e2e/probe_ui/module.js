// A module script that imports another, both from the private scheme: module scripts
// are fetched in CORS mode and must carry a script content type.
import { partName } from './module_part.js';

window.moduleSaw = partName;
