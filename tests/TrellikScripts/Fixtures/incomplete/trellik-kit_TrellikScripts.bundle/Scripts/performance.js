var text = "ÿþ not UTF-8";
