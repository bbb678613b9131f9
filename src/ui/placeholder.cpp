// The windows land here.
