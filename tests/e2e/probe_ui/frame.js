// A frame of the hub's own origin still gets no bridge of its own.
parent.frameSaw = {
  bridge: typeof window.tallowby,
  handlers: typeof (window.webkit && window.webkit.messageHandlers),
};
