// Differences between the reference after the raw stream and the reference after
// the repaint text that come from the reference's own behaviour, not from the
// screen model. Each names the cases where it shows and why.
export const quirks = [];
