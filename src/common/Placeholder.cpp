namespace tamsel { int placeholder_unused_ = 0; }
