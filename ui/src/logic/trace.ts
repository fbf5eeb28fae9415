// The decision trace arrives as one line per step: "step: description [APPLIED]".
export interface TraceStep {
  step: string;
  description: string;
  applied: boolean;
}

const APPLIED = " [APPLIED]";

export function parseTraceLine(line: string): TraceStep {
  let rest = line;
  let applied = false;
  if (rest.endsWith(APPLIED)) {
    applied = true;
    rest = rest.slice(0, -APPLIED.length);
  }
  const cut = rest.indexOf(": ");
  if (cut < 0) return { step: rest, description: "", applied };
  return { step: rest.slice(0, cut), description: rest.slice(cut + 2), applied };
}
