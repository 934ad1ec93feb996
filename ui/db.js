// The page's only way to the native side: one wrapper per bridge command.
// Loaded first, before app.js and before the document's loaded event.
(function () {
  'use strict';

  const bridge = window.tallowby;
  const core = bridge && bridge.core;
  const invoke = core && core.invoke;

  // Outside the hub's window there is nothing to talk to, so the page says so
  // in place of everything else once the body exists.
  function showMissingBridge() {
    const message = document.createElement('div');
    message.style.padding = '40px';
    message.style.fontFamily = 'sans-serif';
    message.style.color = '#b91c1c';
    message.textContent = 'This app must run inside the Tallowby desktop window.';
    document.body.replaceChildren(message);
  }

  if (typeof invoke !== 'function') {
    document.addEventListener('DOMContentLoaded', showMissingBridge);
    return;
  }

  // Results and rejections pass through untouched: the renderer decides what
  // a failure means for the user.
  window.DB = {
    getDashboard() {
      return invoke.call(core, 'get_dashboard');
    },
    openTool(tool) {
      return invoke.call(core, 'open_tool', { tool });
    },
    openUrl(url) {
      return invoke.call(core, 'open_url', { url });
    },
  };
})();
