// Starts a player at a moment of its recording, once the player knows the recording's length.
export function playFrom(player, start) {
  const go = () => {
    player.currentTime = start;
    player.play().catch(() => {
      // A browser that refuses to start sound on its own leaves the player cued for the user.
    });
  };
  if (player.readyState >= 1) go();
  else player.addEventListener('loadedmetadata', go, { once: true });
  player.scrollIntoView({ block: 'center' });
  player.focus({ preventScroll: true });
}
