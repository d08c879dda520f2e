// The control bar: shown on any movement, hidden while watching.
import { status, ui } from './page.js';

export function revealBar() {
  document.body.classList.remove('idle');
  hideBarSoon();
}

export function hideBarSoon() {
  clearTimeout(hideBarSoon.timer);
  hideBarSoon.timer = setTimeout(() => {
    const inUse = ui.bar.matches(':hover') || ui.bar.contains(document.activeElement) || !ui.switches.hidden;
    if (status.state === 'playing' && !inUse) {
      document.body.classList.add('idle');
    }
  }, 2500);
}
