export const partName = 'module_part';
