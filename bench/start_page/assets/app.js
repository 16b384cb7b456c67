// Start page: shows the product name and the answer of the native side's
// "ping", which proves that the command channel works.
(function () {
  "use strict";
  var ping = document.getElementById("ping");
  var version = document.getElementById("version");
  if (!window.kelo) {
    ping.textContent = "Canal de comandos indisponível.";
    ping.dataset.state = "error";
    return;
  }
  window.kelo.invoke("ping").then(function (text) {
    ping.textContent = text;
    ping.dataset.state = "ok";
  }, function (err) {
    ping.textContent = "Sem resposta do processo nativo: " + err;
    ping.dataset.state = "error";
  });
  window.kelo.invoke("plugin:app|version").then(function (v) {
    version.textContent = "Versão " + v;
  }, function () {});
})();
