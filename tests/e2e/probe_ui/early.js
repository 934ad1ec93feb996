// The page's first script: the bridge must already be there.
window.bridgeSeenEarly =
  typeof (window.tallowby && window.tallowby.core && window.tallowby.core.invoke) === 'function';
