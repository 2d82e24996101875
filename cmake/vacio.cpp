// A folder without sources yet still yields its library.
