import type { ButtonHTMLAttributes, ReactNode } from "react";
import { BusyIcon } from "./BusyIcon";

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> & {
  variant?: "primary" | "secondary" | "ghost" | "danger";
  size?: "md" | "sm";
  icon?: ReactNode;
  loading?: boolean;
};

export function Button({
  variant = "secondary",
  size = "md",
  icon,
  loading = false,
  disabled = false,
  className,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      type="button"
      {...rest}
      className={`btn btn-${variant} btn-${size}${loading ? " is-loading" : ""}${className ? ` ${className}` : ""}`}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
    >
      {icon !== undefined ? (
        <BusyIcon busy={loading} size={13}>
          {icon}
        </BusyIcon>
      ) : (
        <BusyIcon busy={loading} size={9} className="btn-corner-busy" />
      )}
      {children !== undefined && children !== null && <span className="btn-label">{children}</span>}
    </button>
  );
}
