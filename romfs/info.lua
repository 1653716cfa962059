-- Prints platform, CPU, board
print("Platform: " .. pd.platform())
print("CPU:      " .. pd.cpu())
print("Board:    " .. pd.board())
