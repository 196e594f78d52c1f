export { Badge } from "./Badge";
export { Banner } from "./Banner";
export { BusyIcon } from "./BusyIcon";
export { Button } from "./Button";
export { PageHeader, Row, Section } from "./Layout";
export { SegmentedControl, type SegmentOption } from "./SegmentedControl";
export { Select } from "./Select";
export { Spinner } from "./Spinner";
export { Switch } from "./Switch";
