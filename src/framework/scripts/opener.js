// Links that open in a new window (target _blank, Ctrl- or Shift-click) go to
// the system's handler through the opener, when they are web, mailto or tel
// addresses.
(function () {
  "use strict";
  document.addEventListener("click", function (e) {
    var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a || !window.kelo) return;
    var newWindow = a.target === "_blank" || e.ctrlKey || e.shiftKey || e.metaKey;
    if (!newWindow) return;
    var url = a.href;
    if (!/^(https?:|mailto:|tel:)/i.test(url)) return;
    e.preventDefault();
    window.kelo.invoke("plugin:opener|open_url", { url: url }).catch(function (err) { console.warn(err); });
  }, true);
})();
