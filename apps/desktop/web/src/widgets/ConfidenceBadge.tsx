import { Badge } from "../controls";
import { featureConfidence } from "../derive";
import type { Feature, Snapshot } from "../types";

export function ConfidenceBadge({ snapshot, feature }: { snapshot: Snapshot; feature: Feature }) {
  switch (featureConfidence(snapshot.capabilities, feature)) {
    case "experimental":
      return (
        <Badge tone="warning" title="Sources disagree on whether this model supports it. Use with care.">
          Experimental
        </Badge>
      );
    case "derived":
      return (
        <Badge title="Based on community protocol research; not yet verified on this model's hardware.">Unverified</Badge>
      );
    default:
      return null;
  }
}
