// Wobblet tracking worker start script. A classic worker script, so that the tracker runtime's
// loader can import its script file into this global scope; it loads the worker module named by
// the first message and passes that message on.
'use strict';
(function () {
  var start = function (event) {
    var data = event && event.data;
    var id = data && data.id;
    Promise.resolve()
      .then(function () {
        return import(data.moduleUrl);
      })
      .then(function () {
        if (self.onmessage === start || typeof self.onmessage !== 'function') {
          throw new Error('Camera module did not initialize');
        }
        self.onmessage.call(self, event);
      })
      .catch(function (err) {
        self.postMessage({ id: id, error: err && err.message ? err.message : String(err) });
      });
  };
  self.onmessage = start;
})();
