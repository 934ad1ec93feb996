// A frame of the hub's own origin: the content policy refuses frames, so this never
// runs; if it did, the probe would see what it set.
parent.frameSaw = {
  bridge: typeof window.tallowby,
  handlers: typeof (window.webkit && window.webkit.messageHandlers),
};
