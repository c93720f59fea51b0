console.log("present");
