// The page's side of the command channel, injected into the top frame of
// every page before its own scripts. It gives the page:
//   window.kelo.invoke(cmd, args) -> Promise of the JSON result; rejects with the error text
//   window.kelo.listen(event, handler) -> Promise of an unlisten function;
//     the handler receives {event, payload}
(function () {
  "use strict";
  if (window.kelo) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelo;
  var listeners = Object.create(null);

  function invoke(cmd, args) {
    if (!channel) return Promise.reject("canal de comandos indisponível");
    var message;
    try {
      message = { cmd: String(cmd), args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) };
    } catch (e) {
      return Promise.reject("argumentos não serializáveis: " + e);
    }
    return channel.postMessage(message).then(function (answer) {
      if (answer && answer.ok === true) return answer.value;
      throw answer && typeof answer.error === "string" ? answer.error : "resposta inválida do canal";
    }, function (e) {
      throw (e && e.message) ? e.message : String(e);
    });
  }

  function listen(event, handler) {
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      var list = listeners[event] || (listeners[event] = []);
      var entry = { id: id, handler: handler };
      list.push(entry);
      return function unlisten() {
        var l = listeners[event] || [];
        var i = l.indexOf(entry);
        if (i >= 0) l.splice(i, 1);
        return invoke("plugin:event|unlisten", { event: event, id: id }).catch(function () {});
      };
    });
  }

  function dispatch(event, payload) {
    var list = (listeners[event] || []).slice();
    for (var i = 0; i < list.length; i++) {
      try { list[i].handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, "__kelo_dispatch", { value: dispatch, writable: false, configurable: false });
  Object.defineProperty(window, "kelo", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
  });
})();
