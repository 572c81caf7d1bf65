// Replaced as the media subsystem lands.
