// Differences between the reference after the raw stream and the reference after
// the repaint text that are expected, each with the cases where it shows and why:
// either the reference's own behaviour, or what the repaint deliberately leaves out.
export const knownDifferences = [
  {
    cases: ['blink and overline'],
    pattern: /normal line 0:[\s\S]*\{\/\/[ko]\}/,
    reason: 'the screen model keeps no blink or overline attribute (a cell style has colours, inverse, bold, ' +
      'underline, hidden, italic, dim and strikeout only), so the repaint draws those cells plain',
  },
];
