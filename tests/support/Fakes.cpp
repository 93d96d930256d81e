// Programmable fakes of the probes and device capabilities.
