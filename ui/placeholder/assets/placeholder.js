// Stand-in page of C++-only builds: draws the compact pill and reports where it is.
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantle;
const key = window.__VANTLE__ ? window.__VANTLE__.key : "";
if (window.__VANTLE__) window.__VANTLE__.emit = () => {};
if (bridge) {
  Promise.resolve(bridge.postMessage({ cmd: "set_hit_rect", args: { x: 318, y: 0, w: 64, h: 28 }, key })).catch(
    () => {},
  );
}
