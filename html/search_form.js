// The MS/MS search form: a crosslinking search has no decoy search (the
// engine refuses one), so while a crosslinking method is chosen the decoy
// box is cleared and disabled, and a disabled box is not posted. Choosing
// no method again gives the box back as the user left it.
(function () {
  'use strict';
  var method = document.getElementById('CROSSLINKING');
  var decoy = document.getElementById('DECOY');
  var form = document.getElementById('search');
  if (!method || !decoy) return;
  var chosenDecoy = decoy.checked;
  function follow() {
    var crosslinking = method.value !== 'None' && method.value !== '';
    if (crosslinking) {
      if (!decoy.disabled) chosenDecoy = decoy.checked;
      decoy.checked = false;
      decoy.disabled = true;
      decoy.title = 'Not offered with crosslinking: see the note beside Crosslinking.';
    } else if (decoy.disabled) {
      decoy.disabled = false;
      decoy.checked = chosenDecoy;
      decoy.title = '';
    }
  }
  method.addEventListener('change', follow);
  if (form) {
    // A reset puts the fields back after this event: follow them then.
    form.addEventListener('reset', function () {
      chosenDecoy = decoy.defaultChecked;
      decoy.disabled = false;
      window.setTimeout(follow, 0);
    });
  }
  follow();
})();
